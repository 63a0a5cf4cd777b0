#include "base/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace wm::base {
namespace {

struct Fd {
  explicit Fd(int v) : fd(v) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(WriteAllAtTest, WritesEveryByteAtItsOffsetAndLeavesThePositionAlone) {
  wm::test_support::TempDir dir;
  const std::string path = dir.Write("f", "0123456789");
  Fd f(::open(path.c_str(), O_RDWR));
  ASSERT_GE(f.fd, 0);
  ASSERT_TRUE(WriteAllAt(f.fd, Bytes("ab"), 3).ok());
  EXPECT_EQ(Contents(path), "012ab56789");
  EXPECT_EQ(::lseek(f.fd, 0, SEEK_CUR), 0);

  // Past the end the file grows; a large buffer arrives whole.
  std::string big(3 << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = char('a' + i % 26);
  ASSERT_TRUE(WriteAllAt(f.fd, Bytes(big), 12).ok());
  const std::string after = Contents(path);
  ASSERT_EQ(after.size(), 12 + big.size());
  EXPECT_EQ(after.substr(0, 10), "012ab56789");
  EXPECT_EQ(after.substr(10, 2), std::string(2, '\0'));
  EXPECT_TRUE(after.substr(12) == big);
}

TEST(WriteAllAtTest, RefusedWritesComeBackAsIoErrors) {
  wm::test_support::TempDir dir;
  const std::string path = dir.Write("ro", "x");
  Fd read_only(::open(path.c_str(), O_RDONLY));
  ASSERT_GE(read_only.fd, 0);
  for (int fd : {read_only.fd, -1}) {
    Status s = WriteAllAt(fd, Bytes("data"), 0);
    ASSERT_FALSE(s.ok()) << fd;
    EXPECT_TRUE(s.error().IsIo()) << fd;
    EXPECT_EQ(s.message(), "write error: Bad file descriptor") << fd;
  }
  EXPECT_EQ(Contents(path), "x");
}

}  // namespace
}  // namespace wm::base
