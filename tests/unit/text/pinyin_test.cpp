#include "text/pinyin.h"

#include <gtest/gtest.h>

#include <set>

#include "text/utf8.h"

namespace wm::text {
namespace {

TEST(PinyinDictTest, TellingRows) {
  struct Case {
    char32_t cp;
    std::string readings;
  };
  const std::vector<Case> cases = {
      {0x3400, "qiū"},        {0x4E2D, "zhōng,zhòng"}, {0x56FD, "guó"},
      {0x597D, "hǎo,hào"},    {0x884C, "háng,xíng"},   {0x7EFF, "lǜ,lù"},
      {0x5973, "nǚ,rǔ"},      {0x55EF, "ǹg,ńg,ňg,ǹ,ń,ň"},
      {0x5463, "ḿ,m̀,móu"},    {0x2F8B7, "juān"},
  };
  const PinyinDict& dict = PinyinDict::Get();
  for (const Case& c : cases) {
    const auto got = dict.Find(c.cp);
    ASSERT_TRUE(got.has_value()) << std::hex << unsigned(c.cp);
    EXPECT_EQ(*got, c.readings) << std::hex << unsigned(c.cp);
  }
}

TEST(PinyinDictTest, CoversTheHanBlocksWithWellFormedReadings) {
  const PinyinDict& dict = PinyinDict::Get();
  EXPECT_GE(dict.size(), 41000u);
  std::size_t checked = 0, multi = 0;
  for (char32_t cp = 0; cp < 0x40000; ++cp) {
    const auto entry = dict.Find(cp);
    if (!entry) continue;
    ++checked;
    EXPECT_TRUE((cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                (cp >= 0x20000 && cp <= 0x3134F) || (cp >= 0x2F800 && cp <= 0x2FA1F))
        << std::hex << unsigned(cp);
    // Readings: non-empty, distinct, no blanks, lower-case pinyin letters and
    // tone marks only.
    std::set<std::string> seen;
    std::string_view rest = *entry;
    std::size_t count = 0;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view r = rest.substr(0, comma);
      ASSERT_FALSE(r.empty()) << std::hex << unsigned(cp);
      EXPECT_TRUE(seen.insert(std::string(r)).second) << "duplicate in " << *entry;
      for (std::size_t i = 0; i < r.size();) {
        const DecodedRune d = DecodeRune(r, i);
        EXPECT_TRUE(d.valid && ((d.rune >= 'a' && d.rune <= 'z') || d.rune >= 0xC0))
            << *entry;
        i += d.size;
      }
      ++count;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (count > 1) ++multi;
  }
  EXPECT_EQ(checked, dict.size()) << "every entry lies in a Han block below U+40000";
  EXPECT_GT(multi, 5000u);
  EXPECT_FALSE(dict.Find(U'a').has_value());
  EXPECT_FALSE(dict.Find(0x3007).has_value());
  EXPECT_FALSE(dict.Find(U'，').has_value());
}

TEST(PinyinTest, ToNStripsKnownToneMarksOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"zhōng", "zhong"}, {"guó", "guo"},   {"lǜ", "lv"},     {"nǚ", "nv"},
      {"lüè", "lve"},     {"ǎ", "a"},       {"ěéēè", "eeee"}, {"ǒóōò", "oooo"},
      {"ǐíīì", "iiii"},   {"ǔúūù", "uuuu"}, {"ǘǚ", "vv"},     {"ńň", "nn"},
      {"\uE7C7", "m"},
      // No entries: ǹ, ḿ, ǖ, combining grave, capitals.
      {"ǹg", "ǹg"},       {"ḿ", "ḿ"},       {"ǖ", "ǖ"},       {"m̀", "m̀"},
      {"Ā", "Ā"},         {"", ""},          {"abc 123", "abc 123"},
      {"\xFF" "ā", "\xFF" "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToN(c.in), c.out) << c.in;
  EXPECT_EQ(phoneticSymbol.size(), 27u);
}

TEST(PinyinTest, ConvertModes) {
  struct Case {
    std::string article, aid, out;
  };
  const std::vector<Case> cases = {
      {"中国", "1", "zhōng guó"},
      {"中国", "2", "zhong guo"},
      {"中国", "3", "中[zhōng,zhòng] 国[guó]"},
      {"绿", "1", "lǜ"},
      {"绿", "2", "lv"},
      {"嗯", "1", "ǹg"},
      {"嗯", "2", "ǹg"},
      {"嗯", "3", "嗯[ǹg,ńg,ňg,ǹ,ń,ň]"},
      // Any aid other than "2" and "3" is mode 1.
      {"好", "", "hǎo"},
      {"好", "4", "hǎo"},
      {"好", "22", "hǎo"},
      {"好", " 2", "hǎo"},
      // Characters without an entry are elements of their own.
      {"中ab", "1", "zhōng a b"},
      {"中 国", "1", "zhōng   guó"},
      {"中ab", "3", "中[zhōng,zhòng] a b"},
      {"〇，1", "2", "〇 ， 1"},
      // Each invalid byte becomes U+FFFD.
      {"中\xE4\xB8", "1", "zhōng \uFFFD \uFFFD"},
      {"𠀀", "1", "hē"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertHzp(c.article, c.aid), c.out) << c.article << " aid=" << c.aid;
  }
}

TEST(PinyinTest, AjaxHzpReplies) {
  const TextReply empty = AjaxHzp("", "1");
  EXPECT_EQ(empty.code, -1);
  EXPECT_EQ(empty.msg, "参数不能为空");
  EXPECT_FALSE(empty.data.has_value());
  const TextReply ok = AjaxHzp("中国", "2");
  EXPECT_EQ(ok.code, 1);
  EXPECT_EQ(ok.msg, "OK");
  EXPECT_EQ(ok.data, "zhong guo");
}

}  // namespace
}  // namespace wm::text
