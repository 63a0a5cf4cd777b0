#include "base/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace wm::base {
namespace {

bool isOpen(int fd) { return fd >= 0 && ::fcntl(fd, F_GETFD) != -1; }

// Both ends of a new pipe, each owned.
std::pair<UniqueFd, UniqueFd> newPipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(UniqueFdTest, ClosesOnDestructionAndReset) {
  int raw = -1;
  {
    auto [r, w] = newPipe();
    raw = r.get();
    ASSERT_TRUE(isOpen(raw));
    w.reset();
    EXPECT_FALSE(w);
    EXPECT_TRUE(isOpen(raw));
  }
  EXPECT_FALSE(isOpen(raw));

  auto [r, w] = newPipe();
  const int old_fd = r.get(), other = w.get();
  r.reset(w.release());  // takes the write end, closes the read end
  EXPECT_FALSE(isOpen(old_fd));
  EXPECT_EQ(r.get(), other);
  EXPECT_TRUE(isOpen(other));
  r.reset(r.get());  // the same descriptor again stays open
  EXPECT_TRUE(isOpen(other));
}

TEST(UniqueFdTest, ReleaseHandsOverWithoutClosing) {
  auto [r, w] = newPipe();
  const int fd = r.release();
  EXPECT_EQ(r.get(), -1);
  EXPECT_TRUE(isOpen(fd));
  ::close(fd);
}

TEST(UniqueFdTest, MoveLeavesOneOwnerSoNothingClosesTwice) {
  auto [r, w] = newPipe();
  const int fd = r.get();
  UniqueFd moved_from = std::move(r);
  UniqueFd owner(std::move(moved_from));
  EXPECT_EQ(moved_from.get(), -1);
  EXPECT_EQ(owner.get(), fd);
  owner.reset();
  // The next descriptor the process opens takes the freed number; the
  // moved-from handles must not close it when they go.
  auto [reused, reused_w] = newPipe();
  ASSERT_EQ(reused.get(), fd);
  moved_from = UniqueFd();
  { UniqueFd gone = std::move(r); }
  EXPECT_TRUE(isOpen(fd));

  // Move assignment closes what the target held before.
  UniqueFd target(reused_w.release());
  const int target_fd = target.get();
  target = std::move(reused);
  EXPECT_FALSE(isOpen(target_fd));
  EXPECT_EQ(target.get(), fd);
  auto& self = target;
  target = std::move(self);
  EXPECT_TRUE(isOpen(fd));
}

}  // namespace
}  // namespace wm::base
