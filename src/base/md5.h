// MD5 digest, used for request keys and file names. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wm::base {

// Returns the 16-byte MD5 digest of `data`.
std::array<uint8_t, 16> Md5Digest(std::string_view data);

// Returns the digest as 32 lowercase hexadecimal digits.
std::string Md5Hex(std::string_view data);

}  // namespace wm::base
