// Address blocks on a host line: "a.b.c.d/n", a CIDR block of 2^(32-n)
// IPv4 addresses (n from kMinPrefix to 32; host bits of the address are
// ignored), and "a.b.c.x-y", the addresses a.b.c.x to a.b.c.y. A block is
// never expanded in memory: members are computed from their index. Pure
// values and functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace wm::portscan {

// The largest block a line may name: /16, 65,536 addresses.
constexpr int kMinPrefix = 16;

struct AddressRange {
  std::uint32_t first = 0;  // the first address, host byte order
  std::uint32_t count = 0;  // >= 1

  // The text of member `i` ("10.0.0.7"). REQUIRES: i < count.
  std::string Member(std::uint32_t i) const;
};

// Reads `line` as an address block. Returns nothing when the line is not
// written as one (it is then a single host), the block, or an error with the
// text to show when it is written as one but is not acceptable: a prefix
// below kMinPrefix or above 32, or a range whose last number is below its
// first or above 255.
base::Result<std::optional<AddressRange>> ParseAddressRange(std::string_view line);

}  // namespace wm::portscan
