#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/upload.h"

namespace wm::files {
namespace {

TEST(StoredFileNameTest, KeepsLastSlashSeparatedElement) {
  struct Case {
    std::string client, stored;
  };
  const std::vector<Case> cases = {
      {"a.txt", "a.txt"},
      {"dir/sub/a.txt", "a.txt"},
      {"/abs/path/a.txt", "a.txt"},
      {"dir/", "dir"},
      {"dir///", "dir"},
      {"C:\\Users\\me\\a.txt", "C:\\Users\\me\\a.txt"},  // backslashes are part of the name
      {"../../etc/passwd", "passwd"},
      {"..", ".."},
      {".", "."},
      {"", "."},
      {"/", "/"},
      {"///", "/"},
      {"报告 (1).pdf", "报告 (1).pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(StoredFileName(c.client), c.stored) << "\"" << c.client << "\"";
}

}  // namespace
}  // namespace wm::files
