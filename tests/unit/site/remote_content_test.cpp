#include "site/remote_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::site {
namespace {

TEST(BuiltinReadmeTest, IsFourTabIndentedLinesOf377Bytes) {
  const std::string& text = BuiltinReadme();
  EXPECT_EQ(text.size(), 377u);
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t p; (p = text.find("\n\t", start)) != std::string::npos; start = p + 2) {
    lines.push_back(text.substr(start, p - start));
  }
  EXPECT_EQ(start, text.size()) << "the text ends with a newline and a tab";
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("本目录为静态服务目录", 0), 0u);
  EXPECT_NE(lines[2].find("localhost"), std::string::npos);
  EXPECT_EQ(lines[3], "一网络中！");
  EXPECT_EQ(&BuiltinReadme(), &text);
}

}  // namespace
}  // namespace wm::site
