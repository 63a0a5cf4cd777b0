#include "text/units.h"

#include "text/utf8.h"

namespace wm::text {
namespace {

// Letters and numbers below U+0800, one bit per code point (bit c%32 of word c/32).
constexpr std::uint32_t kRunBits[64] = {
    0x00000000, 0x03FF0000, 0x07FFFFFE, 0x07FFFFFE,
    0x00000000, 0x762C0400, 0xFF7FFFFF, 0xFF7FFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0x0003FFC3, 0x0000501F,
    0x00000000, 0x00000000, 0x00000000, 0xBCDF0000,
    0xFFFFD740, 0xFFFFFFFB, 0xFFFFFFFF, 0xFFBFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFC03, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFEFFFF, 0x027FFFFF, 0xFFFFFFFF,
    0x000001FF, 0x00000000, 0xFFFF0000, 0x000787FF,
    0x00000000, 0xFFFFFFFF, 0x000007FF, 0xFFFEC3FF,
    0xFFFFFFFF, 0xFFFFFFFF, 0x002FFFFF, 0x9FFFC060,
    0xFFFD0000, 0x0000FFFF, 0xFFFFE000, 0xFFFFFFFF,
    0xFFFFFFFF, 0x0002003F, 0xFFFFFFFF, 0x043007FF,
};

char32_t FoldAscii(char32_t rune) {
  return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
}

}  // namespace

bool IsRunRune(char32_t rune) {
  return rune < 0x800 && ((kRunBits[rune >> 5] >> (rune & 31)) & 1u) != 0;
}

UnitSpan NextUnit(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  const DecodedRune d = DecodeRune(text, pos);
  if (!d.valid) return {std::uint32_t(pos), 1, kReplacementChar, UnitSpan::Kind::kInvalidByte};
  if (!IsRunRune(d.rune)) {
    return {std::uint32_t(pos), std::uint32_t(d.size), d.rune, UnitSpan::Kind::kRune};
  }
  // A run of letters/digits below U+0800.
  const std::size_t start = pos;
  pos += d.size;
  std::size_t runes = 1;
  while (pos < n) {
    const DecodedRune r = DecodeRune(text, pos);
    if (!r.valid || !IsRunRune(r.rune)) break;
    pos += r.size;
    ++runes;
  }
  if (runes == 1) {
    return {std::uint32_t(start), std::uint32_t(pos - start), FoldAscii(d.rune),
            UnitSpan::Kind::kRune};
  }
  return {std::uint32_t(start), std::uint32_t(pos - start), 0, UnitSpan::Kind::kRun};
}

void SplitUnits(std::string_view text, std::vector<UnitSpan>& out) {
  for (std::size_t pos = 0; pos < text.size();) {
    out.push_back(NextUnit(text, pos));
    pos = out.back().begin + out.back().size;
  }
}

void AppendUnitText(std::string_view text, const UnitSpan& unit, std::string& out) {
  const std::size_t old = out.size();
  out.append(text.substr(unit.begin, unit.size));
  if (unit.kind == UnitSpan::Kind::kInvalidByte) return;
  for (std::size_t i = old; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = char(out[i] + ('a' - 'A'));
  }
}

}  // namespace wm::text
