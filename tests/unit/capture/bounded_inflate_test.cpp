#include "capture/bounded_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "../zlib_compress.h"
#include "capture/records.h"

namespace wm::capture {
namespace {

// Compresses `data` with zlib's deflate in the given framing (window bits as
// for deflateInit2: 31 gzip, 15 zlib, -15 raw).
std::string compress(const std::string& data, int bits) { return testutil::ZlibCompress(data, bits, 9); }

std::string noise(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 16 + 'a');  // compressible, but not trivially
  return s;
}

TEST(BoundedInflateTest, DecodesEachCodingUpToTheLimitAndSaysWhenItCut) {
  const struct {
    const char* name;
    int bits;
  } codings[] = {{"gzip", 31}, {"deflate", 15}, {"flate", -15}};
  const size_t limit = 100000;
  for (const auto& c : codings) {
    for (size_t size : {size_t{0}, size_t{1}, limit - 1, limit, limit + 1, 3 * limit}) {
      const std::string plain = noise(size);
      const Inflated got = InflateBounded(c.name, compress(plain, c.bits), limit);
      EXPECT_EQ(got.text, plain.substr(0, limit)) << c.name << " " << size;
      EXPECT_EQ(got.cut, size > limit) << c.name << " " << size;
    }
  }
}

TEST(BoundedInflateTest, OtherCodingsBadHeadersAndDamagedStreams) {
  const std::string plain = noise(5000);
  const std::string gz = compress(plain, 31);
  // Unknown coding names and invalid headers leave the body as it is, even
  // above the limit.
  EXPECT_EQ(InflateBounded("br", gz, 10).text, gz);
  EXPECT_EQ(InflateBounded("GZIP", gz, 10).text, gz);
  EXPECT_EQ(InflateBounded("gzip", "not gzip at all", 3).text, "not gzip at all");
  EXPECT_EQ(InflateBounded("deflate", gz, 1 << 20).text, gz);
  // A stream cut short yields what was decoded before the cut.
  const Inflated half = InflateBounded("gzip", gz.substr(0, gz.size() / 2), 1 << 20);
  EXPECT_FALSE(half.cut);
  EXPECT_LT(half.text.size(), plain.size());
  EXPECT_EQ(half.text, plain.substr(0, half.text.size()));
  // Two gzip members in a row decode as one text.
  EXPECT_EQ(InflateBounded("gzip", gz + compress("tail", 31), 1 << 20).text, plain + "tail");
}

TEST(BoundedInflateTest, ABombStopsAtTheLimit) {
  // 64 MiB of zeros in about 64 KiB of gzip.
  const std::string bomb = compress(std::string(64 << 20, '\0'), 31);
  ASSERT_LT(bomb.size(), 100u << 10);
  const Inflated got = InflateBounded("gzip", bomb, 1 << 20);
  EXPECT_TRUE(got.cut);
  EXPECT_EQ(got.text, std::string(1 << 20, '\0'));
}

TEST(BoundedInflateTest, ShownBodySaysWhatWasLeftOut) {
  ResponseMess res;
  res.Cencoding = "gzip";
  res.Body = compress(std::string(kShownBodyLimit + 4096, 'z'), 31);
  std::string shown = ShownBody(res);
  ASSERT_GT(shown.size(), kShownBodyLimit);
  EXPECT_EQ(shown.substr(0, kShownBodyLimit), std::string(kShownBodyLimit, 'z'));
  EXPECT_EQ(shown.substr(kShownBodyLimit), "\n\n[解码后的正文超过 4194304 字节，其后部分未显示]");

  res.Cencoding = "";
  res.Body = "kept";
  EXPECT_EQ(ShownBody(res), "kept");
  res.body_left_out = 12;
  EXPECT_EQ(ShownBody(res), "kept\n\n[正文只抓取了前 4 字节，其后 12 字节未抓取]");
}

}  // namespace
}  // namespace wm::capture
