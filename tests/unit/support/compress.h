// Test helper: compresses with zlib's own encoder, so that decoders are
// checked against the reference format. Window bits as for deflateInit2:
// 16 + 15 gzip, 15 zlib, -15 raw.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace wm::test_support {

inline std::string Compress(const std::string& plain, int window_bits, int level = Z_BEST_COMPRESSION) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

}  // namespace wm::test_support
