#include "base/go_quote.h"

#include <gtest/gtest.h>

namespace wm::base {
namespace {

TEST(GoQuoteTest, MatchesGoQuoting) {
  // Expected texts are what Go's strconv.Quote gives for the same bytes.
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"x", R"("x")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1f\x7f", 4), R"("\x00\x01\x1f\x7f")"},
      {"中文 <ok> & 'q'", "\"中文 <ok> & 'q'\""},
      {"\xff\xfe", R"("\xff\xfe")"},
      {"a\xe4\xb8", R"("a\xe4\xb8")"},           // cut-off sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},             // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},     // surrogate
      {"\xc2\x85\xc2\xa0", R"("\u0085\u00a0")"}, // C1 control, no-break space
      {"\xe3\x80\x80|\xe2\x80\xa8|\xef\xbb\xbf", R"("\u3000|\u2028|\ufeff")"},
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},   // supplementary private use
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      {"\xc2\xad\xe2\x80\x8b\xd8\x9c\xf3\xa0\x81\x81\xe2\x81\xa6", R"("\u00ad\u200b\u061c\U000e0041\u2066")"},  // format characters
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace wm::base
