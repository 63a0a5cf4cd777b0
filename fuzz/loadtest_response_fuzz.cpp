// The load tester's response reader fed arbitrary bytes in arbitrary pieces.
// Checked besides memory safety:
//  - the outcome (state, status, location, body bytes, cut, kept body) does
//    not depend on how the bytes are split;
//  - the kept body always has exactly the counted number of bytes;
//  - a head with Content-Length L followed by B body bytes ends after exactly
//    L bytes when B >= L and waits for more otherwise;
//  - a chunked body and a gzip body come back as the bytes that were framed
//    or compressed, and a decoded body is cut exactly when it exceeds the
//    limit, at the limit;
//  - an error, and only an error, carries a fault, whichever way the bytes
//    came.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loadtest/response_reader.h"

namespace {

using wm::loadtest::BodySink;
using wm::loadtest::ResponseReader;
using State = ResponseReader::State;

struct StringSink : BodySink {
  std::string text;
  void Append(const char* data, size_t len) override { text.append(data, len); }
};

struct Outcome {
  State state;
  long status;
  std::string location;
  int64_t bytes;
  bool cut;
  std::string kept;
  ResponseReader::Fault fault;
  bool reusable;
  bool operator==(const Outcome&) const = default;
};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

struct Options {
  bool head_request = false;
  bool decode = true;
  bool closes = false;
  int64_t limit = wm::loadtest::kMaxDecodedBody;
};

// Feeds `wire` in pieces of the given sizes (the rest at once), then the
// close when asked. Each piece is copied to a buffer of its exact size so
// that reading past it is caught.
Outcome feed(const std::string& wire, const std::vector<size_t>& pieces, const Options& o) {
  ResponseReader r;
  StringSink sink;
  r.set_decoded_limit(o.limit);
  r.Reset(o.head_request, o.decode, &sink);
  State s = r.state();
  size_t at = 0;
  size_t i = 0;
  while (at < wire.size() && (s == State::kHead || s == State::kBody)) {
    size_t n = i < pieces.size() ? pieces[i++] : wire.size() - at;
    n = std::min(n, wire.size() - at);
    std::vector<char> piece(wire.begin() + at, wire.begin() + at + n);
    s = r.Feed(piece.data(), piece.size());
    at += n;
  }
  if (o.closes) s = r.End();
  check(s == r.state(), "returned state is the reader's state");
  check(static_cast<int64_t>(sink.text.size()) == r.body_bytes(), "kept body has the counted bytes");
  check(r.body_bytes() <= o.limit || !r.cut(), "a cut body stops at the limit");
  check((s == State::kError) == (r.fault() != ResponseReader::Fault::kNone), "an error, and only an error, has a fault");
  check(!r.reusable() || s == State::kDone, "only an answer read to its end is reusable");
  return {s, r.status(), r.location(), r.body_bytes(), r.cut(), sink.text, r.fault(), r.reusable()};
}

std::vector<size_t> splits(FuzzedDataProvider& in) {
  std::vector<size_t> out(in.ConsumeIntegralInRange<size_t>(0, 24));
  for (size_t& n : out) n = in.ConsumeIntegralInRange<size_t>(0, 300);
  return out;
}

// A gzip stream of `plain`, flushed after every `step` bytes so that the
// blocks fall in different places.
std::string gzip(const std::string& plain, int level, size_t step) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  char buf[4096];
  size_t at = 0;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = std::min(step, plain.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data() + at));
    z.avail_in = static_cast<uInt>(n);
    at += n;
    flush = at == plain.size() ? Z_FINISH : Z_SYNC_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

std::string chunked(const std::string& body, FuzzedDataProvider& in) {
  std::string out;
  for (size_t at = 0; at < body.size();) {
    const size_t n = std::min(body.size() - at, in.ConsumeIntegralInRange<size_t>(1, 200));
    char size[32];
    if (in.ConsumeBool()) {
      std::snprintf(size, sizeof size, "%zx;ext=1\r\n", n);
    } else {
      std::snprintf(size, sizeof size, "%zX\r\n", n);
    }
    out += size + body.substr(at, n) + "\r\n";
    at += n;
  }
  return out + (in.ConsumeBool() ? "0\r\nX-Trailer: t\r\n\r\n" : "0\r\n\r\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int mode = in.ConsumeIntegralInRange<int>(0, 3);
  Options o;
  std::string wire;
  std::string body;  // what the framing carries (modes 1 to 3)
  int64_t length = 0;
  if (mode == 0) {
    o.head_request = in.ConsumeBool();
    o.decode = in.ConsumeBool();
    o.closes = in.ConsumeBool();
    o.limit = in.ConsumeIntegralInRange<int64_t>(0, 1 << 16);
  } else if (mode == 1) {
    length = in.ConsumeIntegralInRange<int64_t>(0, 2048);
    o.closes = in.ConsumeBool();
  } else {
    o.limit = in.ConsumeIntegralInRange<int64_t>(0, 4096);
  }
  const std::vector<size_t> pieces = splits(in);
  if (mode == 0) {
    wire = in.ConsumeRemainingBytesAsString();
  } else if (mode == 1) {
    body = in.ConsumeRemainingBytesAsString();
    wire = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
  } else if (mode == 2) {
    body = in.ConsumeRandomLengthString(4096);
    wire = "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, in);
  } else {
    const int level = in.ConsumeIntegralInRange<int>(0, 9);
    const size_t step = in.ConsumeIntegralInRange<size_t>(1, 5000);
    const bool as_chunks = in.ConsumeBool();
    body = in.ConsumeRemainingBytesAsString();
    const std::string zipped = gzip(body, level, step);
    wire = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n";
    wire += as_chunks ? "Transfer-Encoding: chunked\r\n\r\n" + chunked(zipped, in)
                      : "Content-Length: " + std::to_string(zipped.size()) + "\r\n\r\n" + zipped;
  }

  const Outcome whole = feed(wire, {}, o);
  const Outcome split = feed(wire, pieces, o);
  check(whole == split, "the outcome does not depend on the split");

  const auto size_of = [](const std::string& s) { return static_cast<int64_t>(s.size()); };
  if (mode == 1) {
    if (size_of(body) >= length) {
      check(whole.state == State::kDone && whole.bytes == length, "Content-Length gives exactly that many bytes");
      check(whole.kept == body.substr(0, static_cast<size_t>(length)), "the body is the first L bytes");
    } else {
      check(whole.state == (o.closes ? State::kError : State::kBody), "a short body is unfinished");
      check(whole.bytes == size_of(body), "every byte of a short body counts");
    }
  } else if (mode == 2) {
    check(whole.state == State::kDone && whole.status == 201 && whole.kept == body, "chunked round trip");
  } else if (mode == 3) {
    const bool over = size_of(body) > o.limit;
    check(whole.state == State::kDone && whole.cut == over, "gzip ends, cut exactly when over the limit");
    check(whole.kept == body.substr(0, static_cast<size_t>(over ? o.limit : size_of(body))), "gzip round trip");
  }
  return 0;
}
