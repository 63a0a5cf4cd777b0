// What the capture page is shown of a response body: decoded up to a bound,
// with a note of what was left out.
#include <gtest/gtest.h>

#include <string>

#include "capture/records.h"
#include "compress.h"

namespace wm::capture {
namespace {

TEST(BoundedInflateTest, ShownBodySaysWhatWasLeftOut) {
  ResponseMess res;
  res.Cencoding = "gzip";
  res.Body = wm::test_support::Compress(std::string(kShownBodyLimit + 4096, 'z'), 31);
  std::string shown = ShownBody(res);
  ASSERT_GT(shown.size(), kShownBodyLimit);
  EXPECT_EQ(shown.substr(0, kShownBodyLimit), std::string(kShownBodyLimit, 'z'));
  EXPECT_EQ(shown.substr(kShownBodyLimit), "\n\n[解码后的正文超过 4194304 字节，其后部分未显示]");

  res.Cencoding = "";
  res.Body = "kept";
  EXPECT_EQ(ShownBody(res), "kept");
  res.body_left_out = 12;
  EXPECT_EQ(ShownBody(res), "kept\n\n[正文只抓取了前 4 字节，其后 12 字节未抓取]");
}

}  // namespace
}  // namespace wm::capture
