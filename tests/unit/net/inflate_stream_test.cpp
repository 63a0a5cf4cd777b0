#include <gtest/gtest.h>
#include <zlib.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "compress.h"
#include "net/inflate.h"

namespace wm::net {
namespace {

// `data` compressed by zlib in `framing`.
std::string compress(const std::string& data, Framing framing) {
  return wm::test_support::Compress(data, framing == Framing::kGzip ? 31 : framing == Framing::kZlib ? 15 : -15);
}

std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() % 16 + 'a');
  return s;
}

struct Outcome {
  std::string data;
  Inflated::End end;
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* os) {
    *os << o.data.size() << " bytes, end " << static_cast<int>(o.end);
  }
};

// Feeds `pieces` one after another, checking that the sink never passes the limit.
Outcome feedPieces(Framing framing, const std::vector<std::string_view>& pieces, size_t limit, bool all_members) {
  InflateStream stream(framing, limit, all_members);
  Outcome out;
  for (std::string_view piece : pieces) {
    stream.Feed(piece, [&](std::string_view decoded) {
      EXPECT_LE(decoded.size(), kInflateStep);
      out.data.append(decoded);
    });
  }
  EXPECT_LE(out.data.size(), limit);
  EXPECT_EQ(stream.produced(), out.data.size());
  out.end = stream.Finish();
  return out;
}

TEST(InflateStreamTest, EverySplitOfTheInputGivesTheSameOutcome) {
  const std::string a = noise(4000, 1), b = noise(2000, 2);
  const std::string two_members = compress(a, Framing::kGzip) + compress(b, Framing::kGzip);
  const struct Case {
    const char* what;
    Framing framing;
    std::string input;
    bool all_members;
    size_t limit;
    Outcome expected;
  } cases[] = {
      {"gzip, both members", Framing::kGzip, two_members, true, kMaxDecodedBody, {a + b, Inflated::End::kComplete}},
      {"gzip, first member", Framing::kGzip, two_members, false, kMaxDecodedBody, {a, Inflated::End::kComplete}},
      {"gzip + trailing junk", Framing::kGzip, compress(a, Framing::kGzip) + "junk", true, kMaxDecodedBody,
       {a, Inflated::End::kComplete}},
      {"second member cut", Framing::kGzip, two_members.substr(0, two_members.size() - 9), true, kMaxDecodedBody,
       {a + b, Inflated::End::kTruncated}},
      {"zlib", Framing::kZlib, compress(a, Framing::kZlib), false, kMaxDecodedBody, {a, Inflated::End::kComplete}},
      {"raw, capped", Framing::kRaw, compress(a, Framing::kRaw), false, 3000, {a.substr(0, 3000), Inflated::End::kOverLimit}},
      {"gzip, capped in the second member", Framing::kGzip, two_members, true, 5000,
       {(a + b).substr(0, 5000), Inflated::End::kOverLimit}},
  };
  for (const Case& c : cases) {
    const std::string_view in = c.input;
    const Outcome whole = feedPieces(c.framing, {in}, c.limit, c.all_members);
    // The last 8 bytes of a cut stream are missing: only the data before them decodes.
    if (c.expected.end == Inflated::End::kTruncated) {
      EXPECT_EQ(whole.end, Inflated::End::kTruncated) << c.what;
      EXPECT_EQ(whole.data, c.expected.data.substr(0, whole.data.size())) << c.what;
    } else {
      EXPECT_EQ(whole, c.expected) << c.what;
    }
    const Inflated shared = Inflate(c.framing, in, c.limit, c.all_members);
    EXPECT_EQ((Outcome{shared.data, shared.end}), whole) << c.what;
    for (size_t at = 0; at <= in.size(); ++at) {
      const Outcome split = feedPieces(c.framing, {in.substr(0, at), in.substr(at)}, c.limit, c.all_members);
      ASSERT_EQ(split, whole) << c.what << ", split at " << at;
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < in.size(); ++i) bytes.push_back(in.substr(i, 1));
    EXPECT_EQ(feedPieces(c.framing, bytes, c.limit, c.all_members), whole) << c.what << ", byte by byte";
  }
}

TEST(InflateStreamTest, ACutStreamGivesAllTheOutputItsBytesDetermine) {
  // Long runs: a few input bits stand for a whole step of output, so a cut
  // may fall where zlib has taken every byte but not given all it owes.
  const std::string plain(200000, 'z');
  const std::string z = compress(plain, Framing::kZlib);
  for (size_t cut = 0; cut < z.size(); ++cut) {
    const std::string_view head = std::string_view(z).substr(0, cut);
    // What zlib gives for these bytes with room for everything at once.
    z_stream zs{};
    ASSERT_EQ(inflateInit(&zs), Z_OK);
    std::string expected(plain.size() + 1, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
    zs.avail_in = static_cast<uInt>(head.size());
    zs.next_out = reinterpret_cast<Bytef*>(expected.data());
    zs.avail_out = static_cast<uInt>(expected.size());
    inflate(&zs, Z_SYNC_FLUSH);
    expected.resize(zs.total_out);
    inflateEnd(&zs);
    const Outcome got = feedPieces(Framing::kZlib, {head}, kMaxDecodedBody, false);
    ASSERT_EQ(got.data.size(), expected.size()) << "cut at " << cut;
    EXPECT_EQ(got.end, Inflated::End::kTruncated) << "cut at " << cut;
  }
}

TEST(InflateStreamTest, ABombStopsAtExactlyTheLimit) {
  // About 4 KiB of input that expands to 4 MiB.
  const std::string plain(4 << 20, 'z');
  const std::string gz = compress(plain, Framing::kGzip);
  for (size_t limit : {plain.size(), plain.size() - 1, plain.size() + 1}) {
    const Outcome got = feedPieces(Framing::kGzip, {gz}, limit, false);
    EXPECT_EQ(got.data.size(), std::min(limit, plain.size())) << limit;
    EXPECT_EQ(got.end, limit < plain.size() ? Inflated::End::kOverLimit : Inflated::End::kComplete) << limit;
  }
}

TEST(InflateStreamTest, CorruptDataStopsTheStream) {
  std::string gz = compress(noise(4000, 3), Framing::kGzip);
  gz[gz.size() / 2] ^= 0x55;
  gz[gz.size() / 2 + 1] ^= 0x55;
  InflateStream stream(Framing::kGzip);
  std::string out;
  const auto sink = [&](std::string_view piece) { out.append(piece); };
  EXPECT_EQ(stream.Feed(gz, sink), InflateStream::State::kCorrupt);
  EXPECT_FALSE(stream.error().empty());
  const size_t before = out.size();
  EXPECT_EQ(stream.Feed(compress("more", Framing::kGzip), sink), InflateStream::State::kCorrupt);
  EXPECT_EQ(out.size(), before);
  EXPECT_EQ(stream.Finish(), Inflated::End::kCorrupt);
}

}  // namespace
}  // namespace wm::net
