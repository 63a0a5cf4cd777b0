#include "text/units.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::text {
namespace {

std::vector<std::string> UnitTexts(std::string_view text) {
  std::vector<UnitSpan> units;
  SplitUnits(text, units);
  std::vector<std::string> out;
  std::size_t covered = 0;
  for (const UnitSpan& u : units) {
    EXPECT_EQ(u.begin, covered) << "units must tile the text";
    covered = u.begin + u.size;
    std::string s;
    AppendUnitText(text, u, s);
    out.push_back(s);
  }
  EXPECT_EQ(covered, text.size());
  return out;
}

TEST(UnitsTest, SplitsTexts) {
  struct Case {
    std::string text;
    std::vector<std::string> units;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"中国", {"中", "国"}},
      {"ABC", {"abc"}},
      {"Hello World", {"hello", " ", "world"}},
      {"iPhone6s手机", {"iphone6s", "手", "机"}},
      {"a,b", {"a", ",", "b"}},
      {"x=1.5", {"x", "=", "1", ".", "5"}},
      // Greek and Cyrillic letters (two-byte) join runs; their capitals stay.
      {"αβΓ и Ж", {"αβΓ", " ", "и", " ", "Ж"}},
      // Superscript two is a number below U+0800.
      {"m²", {"m²"}},
      // Two-byte symbols that are not letters are units of their own.
      {"a×b", {"a", "×", "b"}},
      // Full-width letters are three bytes: each is a unit, not folded.
      {"ＡＢ", {"Ａ", "Ｂ"}},
      {"中\t文\r\n", {"中", "\t", "文", "\r", "\n"}},
      {"𠀀a", {"𠀀", "a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnitTexts(c.text), c.units) << c.text;
  }
}

TEST(UnitsTest, InvalidBytesAreSingleUnits) {
  // A stray continuation byte, a truncated Han character, an overlong form
  // and an encoded surrogate: every bad byte stands alone and is kept raw.
  const std::string text = "a\x80" "b\xE4\xB8" "\xC0\xAF" "\xED\xA0\x80";
  const std::vector<std::string> want = {"a",    "\x80", "b",    "\xE4", "\xB8",
                                         "\xC0", "\xAF", "\xED", "\xA0", "\x80"};
  EXPECT_EQ(UnitTexts(text), want);
  std::vector<UnitSpan> units;
  SplitUnits(text, units);
  EXPECT_EQ(units[1].kind, UnitSpan::Kind::kInvalidByte);
}

TEST(UnitsTest, RunRunesAreLettersAndDigitsBelow0800) {
  struct Case {
    char32_t rune;
    bool run;
  };
  const std::vector<Case> cases = {
      {U'0', true},  {U'9', true},  {U'A', true},  {U'z', true},  {U'_', false},
      {U' ', false}, {U'é', true},  {U'ß', true},  {U'Ω', true},  {U'я', true},
      {U'א', true},  {U'٣', true},  {U'·', false}, {U'¥', false}, {0x7FF, false},
      {0x800, false}, {U'中', false}, {U'ａ', false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRunRune(c.rune), c.run) << std::hex << unsigned(c.rune);
  }
}

}  // namespace
}  // namespace wm::text
