#include "base/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../unprivileged.h"
#include "temp_dir.h"

namespace wm::base {
namespace {

TEST(CleanPathTest, FoldsDotsAndSlashes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", "."},
      {"/", "/"},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b", "a/b"},
      {"//a//b//", "/a/b"},
      {"a/./b", "a/b"},
      {"./", "."},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../b/../c", "c"},
      {"../a", "../a"},
      {"a/../..", ".."},
      {"../../a/..", "../.."},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"/a/b/../../../c/.", "/c"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"/a/..b/.c", "/a/..b/.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << "input: \"" << c.in << "\"";
}

// Every path over '/', '.' and 'a' up to seven characters: the quick test
// agrees with a plain reading of "clean" (rooted, no empty, "." or ".."
// element, a final slash only where allowed), and CleanPath leaves exactly
// those unchanged.
TEST(CleanPathTest, QuickCleanTestAgreesWithCleanPath) {
  auto reference = [](const std::string& p, bool trailing_slash) {
    if (p.empty() || p.front() != '/') return false;
    if (p == "/") return true;
    std::string body = p.substr(1);
    if (body.back() == '/') {
      if (!trailing_slash) return false;
      body.pop_back();
    }
    std::stringstream parts(body + "/");
    std::string part;
    while (std::getline(parts, part, '/')) {
      if (part.empty() || part == "." || part == "..") return false;
    }
    return true;
  };
  std::vector<std::string> paths{""};
  for (size_t at = 0; at < paths.size(); ++at) {
    if (paths[at].size() == 7) continue;
    for (char c : {'/', '.', 'a'}) paths.push_back(paths[at] + c);
  }
  for (const std::string& p : paths) {
    EXPECT_EQ(IsCleanRooted(p), reference(p, false)) << p;
    EXPECT_EQ(IsCleanRooted(p, true), reference(p, true)) << p;
    if (!p.empty() && p.front() == '/') EXPECT_EQ(CleanPath(p) == p, reference(p, false)) << p;
  }
}

class PathExistsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.Path();
    std::filesystem::create_directories(dir_ / "sub");
    std::ofstream(dir_ / "file.txt") << "x";
  }
  void TearDown() override {
    std::error_code ec;
    // Lets the folder's removal reach inside.
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  wm::test_support::TempDir tmp_;
  std::filesystem::path dir_;
};

TEST_F(PathExistsTest, TellsExistingFromMissing) {
  struct Case {
    std::string name;
    bool exists;
  };
  const std::vector<Case> cases = {
      {"file.txt", true}, {"sub", true}, {"sub/", true}, {"missing", false}, {"missing/deeper", false},
  };
  for (const auto& c : cases) {
    auto r = PathExists(path(c.name));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.message();
    EXPECT_EQ(*r, c.exists) << c.name;
  }
}

TEST_F(PathExistsTest, PathThroughAFileIsAnErrorNotAbsence) {
  auto r = PathExists(path("file.txt/below"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("file.txt/below"), std::string::npos) << r.message();
}

TEST_F(PathExistsTest, InsideUnreadableFolderIsAnError) {
  std::filesystem::create_directories(dir_ / "locked");
  std::ofstream(dir_ / "locked" / "inner.txt") << "x";
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  // 0: as expected; 1: the file beside it was not found; 2: no error for the locked one.
  const int code = unit::RunUnprivileged([&] {
    auto open = PathExists(path("file.txt"));
    if (!open.ok() || !*open) return 1;
    return PathExists(path("locked/inner.txt")).ok() ? 2 : 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace wm::base
