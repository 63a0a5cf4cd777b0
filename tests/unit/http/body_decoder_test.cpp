#include "http/body_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

#include "compress.h"

namespace wm::http {
namespace {

using wm::test_support::Compress;

std::string compress(const std::string& plain, int window_bits) { return Compress(plain, window_bits); }

std::string longText() {
  std::string s;
  for (int i = 0; i < 4000; ++i) s += "line " + std::to_string(i * 7919 % 10007) + " of the answer\n";
  return s;
}

TEST(ParsecodeTest, DecodesEachCodingByItsExactName) {
  const std::string plain = longText();
  const std::string gz = compress(plain, 16 + MAX_WBITS), zl = compress(plain, MAX_WBITS),
                    raw = compress(plain, -MAX_WBITS);
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"gzip", gz, plain},
      {"deflate", zl, plain},
      {"flate", raw, plain},
      // Names are compared exactly: anything else leaves the body alone.
      {"GZIP", gz, gz},
      {"Deflate", zl, zl},
      {"br", gz, gz},
      {"identity", gz, gz},
      {"gzip,br", gz, gz},
      {"", gz, gz},
      {" gzip", gz, gz},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsecode(c.name, c.body), c.want) << c.name;
}

TEST(ParsecodeTest, BadHeadersLeaveTheBodyUnchanged) {
  const std::string plain = longText();
  const std::string raw = compress(plain, -MAX_WBITS);
  const std::string text = "plain text, not compressed at all";
  std::string gz_bad_method = compress(plain, 16 + MAX_WBITS);
  gz_bad_method[2] = 7;
  // A valid zlib header that asks for a preset dictionary (FDICT), which no
  // HTTP body can supply.
  const std::string zlib_with_dict = std::string("\x78\xbb\x00\x00\x00\x01", 6) + raw;
  struct Case {
    const char* what;
    const char* name;
    std::string body;
  } cases[] = {
      {"text as gzip", "gzip", text},
      {"text as deflate", "deflate", text},
      {"raw deflate as deflate", "deflate", raw},
      {"raw deflate as gzip", "gzip", raw},
      {"unknown gzip method", "gzip", gz_bad_method},
      {"short gzip", "gzip", std::string("\x1f\x8b\x08", 3)},
      {"empty gzip", "gzip", ""},
      {"empty deflate", "deflate", ""},
      {"zlib with preset dictionary", "deflate", zlib_with_dict},
  };
  for (const auto& c : cases) EXPECT_EQ(Parsecode(c.name, c.body), c.body) << c.what;
}

TEST(ParsecodeTest, CorruptOrTruncatedDataGivesTheDecodedPrefix) {
  const std::string plain = longText();
  for (int bits : {16 + MAX_WBITS, MAX_WBITS, -MAX_WBITS}) {
    const char* name = bits > MAX_WBITS ? "gzip" : bits > 0 ? "deflate" : "flate";
    const std::string whole = compress(plain, bits);
    const std::string cut = whole.substr(0, whole.size() / 2);
    const std::string got = Parsecode(name, cut);
    EXPECT_LT(got.size(), plain.size()) << name;
    EXPECT_GT(got.size(), 0u) << name;
    EXPECT_EQ(plain.compare(0, got.size(), got), 0) << name << ": output is not a prefix";

    std::string corrupt = whole;
    for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 40; ++i) corrupt[i] = static_cast<char>(0xff);
    const std::string partial = Parsecode(name, corrupt);
    EXPECT_LT(partial.size(), plain.size()) << name;
  }
  // Raw DEFLATE has no header to test: text that is not DEFLATE gives what
  // decodes before the first error, here nothing.
  EXPECT_EQ(Parsecode("flate", std::string("\xff\xff\xff\xff", 4)), "");
}

TEST(ParsecodeTest, ConcatenatedGzipMembersAreAllDecoded) {
  const std::string a = "first member|", b = "second member";
  EXPECT_EQ(Parsecode("gzip", compress(a, 16 + MAX_WBITS) + compress(b, 16 + MAX_WBITS)), a + b);
}

TEST(GbkTest, ConvertsToUtf8AndMarksInvalidBytes) {
  struct Case {
    std::string gbk;
    std::string utf8;
  } cases[] = {
      {"\xc4\xe3\xba\xc3", "你好"},
      {"abc \xd6\xd0\xce\xc4 xyz", "abc 中文 xyz"},
      {"", ""},
      {"ok\xff", "ok\xEF\xBF\xBD"},       // 0xff is no GBK lead byte
      {"cut\xc4", "cut\xEF\xBF\xBD"},     // lead byte without its trail byte
      {"\x81\x20z", "\xEF\xBF\xBD z"},   // lead byte with a trail byte GBK does not allow
  };
  for (const auto& c : cases) {
    auto got = GbkToUtf8(c.gbk);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.utf8);
  }
}

// A compressed stream of `plain_size` zero bytes, built by feeding the
// encoder piece by piece, so that the expanded form is never held.
std::string zeroBomb(size_t plain_size, int window_bits) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buf[65536];
  for (size_t left = plain_size;;) {
    const size_t n = std::min(left, zeros.size());
    left -= n;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    zs.avail_in = static_cast<uInt>(n);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&zs);
  return out;
}

TEST(ParsecodeLimitTest, DecodedSizeIsCapped) {
  constexpr size_t kLimit = 1 << 20;
  struct Case {
    const char* name;
    int window_bits;
  } cases[] = {{"gzip", 16 + MAX_WBITS}, {"deflate", MAX_WBITS}, {"flate", -MAX_WBITS}};
  for (const auto& c : cases) {
    // 64 MiB of zeros in about 64 KiB: the decoder stops at the limit.
    const std::string bomb = zeroBomb(size_t{64} << 20, c.window_bits);
    ASSERT_LT(bomb.size(), size_t{128} << 10) << c.name;
    auto capped = ParsecodeLimited(c.name, bomb, kLimit);
    ASSERT_FALSE(capped.ok()) << c.name;
    EXPECT_EQ(capped.message(), net::DecodedTooLarge(kLimit));
    EXPECT_NE(capped.message().find("1 MiB"), std::string::npos) << capped.message();
    // Exactly the limit passes; one byte more does not.
    const std::string exact = zeroBomb(kLimit, c.window_bits);
    auto fits = ParsecodeLimited(c.name, exact, kLimit);
    ASSERT_TRUE(fits.ok()) << c.name;
    EXPECT_EQ(*fits, std::string(kLimit, '\0'));
    EXPECT_FALSE(ParsecodeLimited(c.name, zeroBomb(kLimit + 1, c.window_bits), kLimit).ok()) << c.name;
  }
  // Many small gzip members add up to the limit as well.
  std::string members;
  const std::string member = zeroBomb(kLimit / 4, 16 + MAX_WBITS);
  for (int i = 0; i < 5; ++i) members += member;
  EXPECT_FALSE(ParsecodeLimited("gzip", members, kLimit).ok());
  EXPECT_EQ(ParsecodeLimited("gzip", members, 2 * kLimit)->size(), 5 * kLimit / 4);
  // Codings not decoded here are never limited.
  EXPECT_EQ(ParsecodeLimited("br", members, 16)->size(), members.size());
  EXPECT_EQ(net::kMaxDecodedBody, size_t{256} << 20);
}

}  // namespace
}  // namespace wm::http
