#include "text/dictionary_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace wm::text {
namespace {

TEST(DictionaryLineTest, ReadsFields) {
  struct Case {
    std::string line;
    bool entry;
    std::string word;
    std::int64_t frequency;
    std::string tag;
  };
  const std::vector<Case> cases = {
      {"中国 100 ns", true, "中国", 100, "ns"},
      {"中国 100", true, "中国", 100, ""},
      {"中国\t100\tns", true, "中国", 100, "ns"},
      {"  中国   100   ns  ", true, "中国", 100, "ns"},
      {"中国 100 ns\r", true, "中国", 100, "ns"},
      {"中国 100\r", true, "中国", 100, ""},
      {"中国 +7", true, "中国", 7, ""},
      {"中国 0007", true, "中国", 7, ""},
      {"中国 2", true, "中国", 2, ""},
      {"中国 9223372036854775807", true, "中国", INT64_MAX, ""},
      // More than three fields: the first three count, the rest is ignored.
      {"中国 100 ns extra more", true, "中国", 100, "ns"},
      // Lines that give no entry.
      {"", false, "", 0, ""},
      {"   \t ", false, "", 0, ""},
      {"\r", false, "", 0, ""},
      {"中国", false, "", 0, ""},
      {"中国 1", false, "", 0, ""},
      {"中国 0", false, "", 0, ""},
      {"中国 -5", false, "", 0, ""},
      {"中国 abc", false, "", 0, ""},
      {"中国 1.5", false, "", 0, ""},
      {"中国 12x", false, "", 0, ""},
      {"中国 +", false, "", 0, ""},
      {"中国 9223372036854775808", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    const std::optional<DictionaryLine> got = ParseDictionaryLine(c.line);
    ASSERT_EQ(got.has_value(), c.entry) << "[" << c.line << "]";
    if (!got) continue;
    EXPECT_EQ(got->word, c.word) << c.line;
    EXPECT_EQ(got->frequency, c.frequency) << c.line;
    EXPECT_EQ(got->tag, c.tag) << c.line;
  }
}

}  // namespace
}  // namespace wm::text
