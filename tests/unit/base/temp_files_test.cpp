#include "base/temp_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace wm::base {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at `dir` for its lifetime, then puts back what was there.
class TmpdirOverride {
 public:
  explicit TmpdirOverride(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    had_ = std::getenv("TMPDIR") != nullptr;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TmpdirOverride() {
    if (had_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

// TempFolder() is made once per process, so one test walks the whole life:
// leftovers of ended processes go, a live process's folder stays, files go
// with their last owner.
TEST(TempFilesTest, FolderOfOwnAndLeftoversRemoved) {
  const wm::test_support::TempDir tmp;
  const fs::path root = tmp.Path();
  const TmpdirOverride tmpdir(root);

  const fs::path ended = root / "wickmere-tmp-42-00000000";
  fs::create_directories(ended);
  std::ofstream(ended / ".lock").put('x');
  std::ofstream(ended / "body-3") << "left over";
  const fs::path live = root / "wickmere-tmp-43-11111111";
  fs::create_directories(live);
  const int lock = ::open((live / ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const fs::path making = root / "wickmere-tmp-44-22222222.new";  // fresh: being made right now
  fs::create_directories(making);
  const fs::path unrelated = root / "other-file";
  std::ofstream(unrelated) << "x";

  auto folder = TempFolder();
  ASSERT_TRUE(folder) << folder.message();
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(live / ".lock"));
  EXPECT_TRUE(fs::exists(making));
  EXPECT_TRUE(fs::exists(unrelated));
  EXPECT_EQ(fs::path(*folder).parent_path(), root);
  EXPECT_EQ(*TempFolder(), *folder);

  std::string path;
  {
    auto file = NewTempFile("body");
    ASSERT_TRUE(file) << file.message();
    path = *file->path;
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(*folder));
    EXPECT_EQ(::write(file->fd.get(), "abc", 3), 3);
    auto copy = file->path;
    file->path.reset();
    EXPECT_TRUE(fs::exists(path));  // one owner left
  }
  EXPECT_FALSE(fs::exists(path));

  // This process's folder is locked: another process's start-up keeps it.
  const int probe = ::open((fs::path(*folder) / ".lock").c_str(), O_RDWR);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  ::close(lock);
}

}  // namespace
}  // namespace wm::base
