#include "portscan/address_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::portscan {
namespace {

struct Case {
  std::string line;
  bool error;
  std::string first;  // "" when the line is not a block
  std::uint32_t count;
  std::string last;
};

TEST(AddressRangeTest, ReadsBlocksAndRanges) {
  const std::vector<Case> cases = {
      {"10.0.0.0/24", false, "10.0.0.0", 256, "10.0.0.255"},
      {"10.1.2.77/30", false, "10.1.2.76", 4, "10.1.2.79"},  // host bits ignored
      {"192.168.0.0/16", false, "192.168.0.0", 65536, "192.168.255.255"},
      {"10.0.0.9/32", false, "10.0.0.9", 1, "10.0.0.9"},
      {"10.0.0.1-20", false, "10.0.0.1", 20, "10.0.0.20"},
      {"10.0.0.7-7", false, "10.0.0.7", 1, "10.0.0.7"},
      {"10.0.0.250-255", false, "10.0.0.250", 6, "10.0.0.255"},
      {"10.0.0.0/15", true, "", 0, ""},
      {"10.0.0.0/8", true, "", 0, ""},
      {"10.0.0.0/33", true, "", 0, ""},
      {"10.0.0.0/100", true, "", 0, ""},
      {"10.0.0.20-1", true, "", 0, ""},
      {"10.0.0.1-256", true, "", 0, ""},
      // Not blocks: single hosts as before.
      {"example.com", false, "", 0, ""},
      {"127.0.0.1", false, "", 0, ""},
      {"127.0.0.1:8080", false, "", 0, ""},
      {"http://10.0.0.1/24", false, "", 0, ""},
      {"10.0.0/24", false, "", 0, ""},
      {"10.0.0.256/24", false, "", 0, ""},
      {"10.0.0.1/", false, "", 0, ""},
      {"10.0.0.1/x", false, "", 0, ""},
      {"10.0.0.1-", false, "", 0, ""},
      {"my-host.example", false, "", 0, ""},
      {"10.0.0.1-2-3", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    auto got = ParseAddressRange(c.line);
    ASSERT_EQ(!got.ok(), c.error) << c.line;
    if (c.error) {
      EXPECT_NE(got.message().find(c.line), std::string::npos) << got.message();
      continue;
    }
    if (c.first.empty()) {
      EXPECT_FALSE(got->has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(got->has_value()) << c.line;
    const AddressRange& r = **got;
    EXPECT_EQ(r.count, c.count) << c.line;
    EXPECT_EQ(r.Member(0), c.first) << c.line;
    EXPECT_EQ(r.Member(r.count - 1), c.last) << c.line;
  }
}

}  // namespace
}  // namespace wm::portscan
