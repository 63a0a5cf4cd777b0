#include "base/md5.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::base {
namespace {

TEST(Md5Test, MatchesReferenceDigests) {
  // Expected values computed with md5sum.
  const std::string fox = "The quick brown fox jumps over the lazy dog. ";
  struct Case {
    std::string in;
    std::string hex;
  };
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},  // padding fits the block
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},  // padding needs a new block
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
      {fox + fox + fox, "e6f263d514adf884ef6cc864d206d462"},      // 135 bytes, three blocks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Md5Hex(c.in), c.hex) << "input of " << c.in.size() << " bytes";
    const auto digest = Md5Digest(c.in);
    std::string hex;
    for (uint8_t b : digest) {
      hex += "0123456789abcdef"[b >> 4];
      hex += "0123456789abcdef"[b & 15];
    }
    EXPECT_EQ(hex, c.hex);
  }
}

}  // namespace
}  // namespace wm::base
