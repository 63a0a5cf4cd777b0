// Capture proxy wire input. The bytes are read twice: as a request arriving
// at the proxy (head and body through the proxy's own request parser, then
// the request record, the upstream head and the Hp message) and as an
// answer arriving from a server (the proxy's response parser, read whole and
// in small pieces, the response record, its bounded decoding and the Hp
// message). Checked: nothing throws; every Hp message is JSON with the
// twelve keys in order; the upstream head parses again with the same target;
// an answer (not chunked) read in small pieces gives the same body as read
// whole; kept and decoded bodies stay in their bounds; a body compressed and
// decoded again comes back as it was.
#include <zlib.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "http/bounded_inflate.h"
#include "capture/proxy_wire.h"
#include "capture/records.h"

namespace {
namespace http = boost::beast::http;
using namespace wm::capture;

void check(bool ok) {
  if (!ok) std::abort();
}

// Feeds `in` to a parser as the proxy's reads would: `chunk` bytes at a time
// into a read buffer, parsed with ParseBuffered into 4 KiB body pieces,
// keeping at most `keep` body bytes in `body`; the end of `in` is the end of
// the stream. Checks that a piece that ends without an error moved the parse
// on (the proxy's relay loop relies on it). Returns whether the head parsed.
template <class Parser>
bool feed(Parser& p, std::string_view in, std::string& body, size_t keep, size_t chunk) {
  char piece[4096];
  boost::beast::flat_buffer buf;
  boost::beast::error_code ec;
  size_t given = 0;
  while (!p.is_done()) {
    p.get().body().data = piece;
    p.get().body().size = sizeof piece;
    const bool ended = ParseBuffered(buf, p, ec);
    const size_t got = sizeof piece - p.get().body().size;
    body.append(piece, std::min(got, keep - std::min(keep, body.size())));
    if (ec) break;
    if (ended) {
      check(got > 0 || p.is_done());
      continue;
    }
    if (given == in.size()) {
      // End of stream, as the stream reads report it.
      if (p.got_some()) p.put_eof(ec);
      break;
    }
    const size_t n = std::min(chunk, in.size() - given);
    buf.commit(boost::asio::buffer_copy(buf.prepare(n), boost::asio::buffer(in.data() + given, n)));
    given += n;
  }
  return p.is_header_done();
}

// The whole input in one read.
size_t whole(std::string_view in) { return std::max<size_t>(in.size(), 1); }

void checkHp(const std::string& text) {
  static const char* kKeys[] = {"Uuid", "Url", "Protocol", "Host", "Method", "Path",
                                "Param", "Code", "Header", "Body", "Ip", "State"};
  const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  check(!json.is_discarded() && json.is_object() && json.size() == 12);
  size_t i = 0;
  for (const auto& [key, value] : json.items()) check(key == kKeys[i++]);
}

std::string gzip(std::string_view data) {
  z_stream zs{};
  if (deflateInit2(&zs, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&zs, data.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  check(deflate(&zs, Z_FINISH) == Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

void asRequest(std::string_view in) {
  RequestParser p;
  std::string body;
  if (!feed(p, in, body, kCaptureBodyLimit, whole(in))) return;
  auto& msg = p.get();
  RequestMess rec;
  rec.Uid = 1;
  const bool parsed = FillRequestHead(rec, msg);
  rec.Param = body;
  check(rec.Header.ends_with("\r\n") && rec.Header.starts_with(rec.Method + " "));
  check(body.size() <= in.size());
  checkHp(RequestHp(rec, rec.Param));
  if (!parsed || rec.Url.host.empty()) return;

  const std::string target = OriginTarget(rec.Url);
  const auto host_field = msg[http::field::host];
  std::string host(host_field.data(), host_field.size());
  if (host.empty()) host = rec.Url.host;
  if (!PrepareUpstreamHead(msg, "127.0.0.1", host, target)) return;
  std::ostringstream head;
  head << msg.base();
  RequestParser again;
  std::string none;
  const std::string upstream = head.str();
  check(feed(again, upstream, none, 0, whole(upstream)));
  check(again.get().target() == target && again.get().method_string() == msg.method_string());
}

void asResponse(std::string_view in) {
  ResponseParser p;
  std::string body;
  if (!feed(p, in, body, kCaptureBodyLimit, whole(in))) return;
  // Read in small pieces, the answer parses to the same body. (Not for
  // chunked answers: Beast's parser asserts, in builds with assertions, that
  // a last chunk waiting for more bytes was preceded by a chunk, which an
  // answer whose first chunk is the last breaks; builds without assertions
  // parse it right.)
  if (!p.chunked()) {
    ResponseParser split;
    std::string split_body;
    const size_t chunk = in.empty() ? 1 : 1 + static_cast<unsigned char>(in.back()) % 97;
    check(feed(split, in, split_body, kCaptureBodyLimit, chunk));
    check(split_body == body && split.is_done() == p.is_done());
  }
  ResponseMess out;
  out.Uid = 1;
  FillResponseHead(out, p.get());
  out.Body = body;
  check(out.Code >= 0 && out.Code <= 999);
  check(out.Cencoding.size() <= 10);
  const std::string shown = ShownBody(out);
  check(shown.size() <= std::max(kShownBodyLimit, out.Body.size()) + 200);
  checkHp(ResponseHp(out, shown));
  // Any bytes compressed and decoded within a bound come back as a prefix.
  const size_t limit = in.size() / 2;
  const wm::http::DecodedBody back = wm::http::InflateBounded("gzip", gzip(in), limit);
  check(back.text == in.substr(0, limit) && back.cut == (in.size() > limit));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  asRequest(in);
  asResponse(in);
  return 0;
}
