#include "base/md5.h"

#include <openssl/evp.h>

namespace wm::base {

std::array<uint8_t, 16> Md5Digest(std::string_view data) {
  std::array<uint8_t, 16> out{};
  unsigned int size = 0;
  // EVP_Digest fails only when the library cannot allocate a context.
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_md5(), nullptr) != 1 || size != out.size()) {
    out.fill(0);
  }
  return out;
}

std::string Md5Hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(32);
  for (uint8_t b : Md5Digest(data)) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace wm::base
