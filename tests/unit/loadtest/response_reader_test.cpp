#include "loadtest/response_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../zlib_compress.h"

namespace wm::loadtest {
namespace {

using State = ResponseReader::State;

std::string gzipped(const std::string& plain) { return testutil::ZlibCompress(plain, 15 + 16); }

struct Case {
  const char* name;
  std::string wire;
  bool head_request;
  bool closes;  // the peer closes after the bytes
  State want;
  long status;
  std::string body;
};

std::vector<Case> cases() {
  const std::string big(100000, 'x');
  const std::string zipped = gzipped(big);
  return {
      {"length, bytes after the answer ignored", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", false, false,
       State::kDone, 200, "hello"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n5;a=b\r\nhello\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
       false, false, State::kDone, 200, "hello0123456789"},
      {"body up to the close", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil close", false, true, State::kDone, 200,
       "until close"},
      {"bare line feeds", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno", false, false, State::kDone, 404, "no"},
      {"HEAD ignores the length", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", true, false, State::kDone, 200, ""},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", false, false, State::kDone, 304, ""},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       false, false, State::kDone, 201, "ok"},
      {"gzip decoded", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) +
                           "\r\n\r\n" + zipped,
       false, false, State::kDone, 200, big},
      {"corrupt gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 10\r\n\r\nnot gzip!!", false, false,
       State::kError, 200, ""},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc", false, false,
       State::kError, 0, ""},
      {"not an answer", "SSH-2.0-OpenSSH\r\n\r\n", false, false, State::kError, 0, ""},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", false, true, State::kError, 200, "half"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, false, State::kError, 200,
       ""},
      {"head without end", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'h'), false, false, State::kError, 0, ""},
  };
}

struct StringSink : BodySink {
  std::string text;
  void Append(const char* data, size_t len) override { text.append(data, len); }
};

// Feeds `wire` in pieces of `step` bytes (0: all at once).
State run(ResponseReader& r, const Case& c, size_t step, std::string& kept) {
  StringSink sink;
  r.Reset(c.head_request, true, &sink);
  State s = r.state();
  const size_t piece = step == 0 ? c.wire.size() : step;
  for (size_t i = 0; i < c.wire.size() && (s == State::kHead || s == State::kBody); i += piece) {
    s = r.Feed(c.wire.data() + i, std::min(piece, c.wire.size() - i));
  }
  if (c.closes) s = r.End();
  kept = sink.text;
  return s;
}

TEST(ResponseReaderTest, FramingDecodingAndErrorsWhateverTheSplit) {
  ResponseReader reader;  // one reader for all: Reset must start afresh
  for (const Case& c : cases()) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
      std::string kept;
      EXPECT_EQ(run(reader, c, step, kept), c.want);
      if (c.want == State::kDone || c.status != 0) {
        EXPECT_EQ(reader.status(), c.status);
      }
      if (c.want == State::kDone) {
        EXPECT_EQ(kept, c.body);
        EXPECT_EQ(reader.body_bytes(), static_cast<int64_t>(c.body.size()));
      }
    }
  }
}

TEST(ResponseReaderTest, LocationAndUndecodedCounting) {
  ResponseReader r;
  const std::string zipped = gzipped("abc");
  const std::string wire = "HTTP/1.1 302 Found\r\nlocation:  /next?a=1 \r\nContent-Encoding: gzip\r\nContent-Length: " +
                           std::to_string(zipped.size()) + "\r\n\r\n" + zipped;
  r.Reset(false, false, nullptr);  // not asked for compression: bytes as sent, only counted
  EXPECT_EQ(r.Feed(wire.data(), wire.size()), State::kDone);
  EXPECT_EQ(r.status(), 302);
  EXPECT_EQ(r.location(), "/next?a=1");
  EXPECT_EQ(r.body_bytes(), static_cast<int64_t>(zipped.size()));
}

TEST(ResponseReaderTest, DecodedBodiesAreCutAtTheLimit) {
  const std::string plain(100000, 'z');
  const std::string zipped = gzipped(plain);
  const std::string length_head =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + std::to_string(zipped.size()) + "\r\n\r\n";
  std::string chunked = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < zipped.size(); i += 50) {
    const std::string piece = zipped.substr(i, 50);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  const struct {
    std::string wire;
    int64_t limit;
    bool cut;
    int64_t bytes;
  } cases[] = {
      {length_head + zipped, 1000, true, 1000},
      {length_head + zipped, 0, true, 0},
      {length_head + zipped, 100000, false, 100000},  // exactly the limit is not cut
      {length_head + zipped, 99999, true, 99999},
      {chunked, 4096, true, 4096},
      {chunked, 1 << 20, false, 100000},
  };
  ResponseReader r;
  for (const auto& c : cases) {
    for (size_t step : {size_t{0}, size_t{1}, size_t{13}}) {
      SCOPED_TRACE(testing::Message() << "limit " << c.limit << " step " << step << " chunked " << (c.wire == chunked));
      StringSink sink;
      r.set_decoded_limit(c.limit);
      r.Reset(false, true, &sink);
      State s = State::kHead;
      const size_t piece = step == 0 ? c.wire.size() : step;
      for (size_t i = 0; i < c.wire.size() && (s == State::kHead || s == State::kBody); i += piece) {
        s = r.Feed(c.wire.data() + i, std::min(piece, c.wire.size() - i));
      }
      EXPECT_EQ(s, State::kDone);
      EXPECT_EQ(r.cut(), c.cut);
      EXPECT_EQ(r.body_bytes(), c.bytes);
      EXPECT_EQ(sink.text, plain.substr(0, static_cast<size_t>(c.bytes)));
    }
  }
  // Bodies sent without a coding are only counted, whatever their size.
  r.set_decoded_limit(10);
  r.Reset(false, true, nullptr);
  const std::string raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'r');
  EXPECT_EQ(r.Feed(raw.data(), raw.size()), State::kDone);
  EXPECT_FALSE(r.cut());
  EXPECT_EQ(r.body_bytes(), 100);
}

}  // namespace
}  // namespace wm::loadtest
