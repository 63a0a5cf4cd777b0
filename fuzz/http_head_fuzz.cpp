// Request heads and body framing as the server reads them: the head parser
// with the server's own configuration (ConfigureHeadParser, the read buffer's
// bound), then the body parser built from it, for up to a few pipelined
// requests. The first byte picks the mode:
//  - even: the rest is raw wire bytes, handed over in pieces whose sizes
//    come from the first byte. Properties: the parser never throws; a head is
//    refused or classified, never accepted beyond the allowance; a finished
//    body with a Content-Length has exactly that length.
//  - odd: the rest is a body, framed chunked (chunk sizes and extensions
//    drawn from the data, with trailers) or with a Content-Length, behind a
//    fixed head; it must come back byte for byte.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "net/request_head.h"

namespace http = boost::beast::http;
using wm::net::HeadFault;

namespace {

// Hands out the input in pieces of a size drawn from `seed`.
struct Wire {
  std::string_view rest;
  unsigned seed;
  size_t nextPiece() {
    seed = seed * 1103515245u + 12345u;
    const unsigned pick = (seed >> 16) % 4;
    return pick == 0 ? 1 : pick == 1 ? 7 : pick == 2 ? 512 : 65536;
  }
  // Appends up to one piece to `buf` within its bound; returns bytes added.
  size_t feed(boost::beast::flat_buffer& buf) {
    const size_t room = buf.max_size() - buf.size();
    const size_t n = std::min({nextPiece(), room, rest.size()});
    if (n == 0) return 0;
    auto dst = buf.prepare(n);
    std::memcpy(dst.data(), rest.data(), n);
    buf.commit(n);
    rest.remove_prefix(n);
    return n;
  }
};

// Runs `parser` over the wire until it is done, fails, or the wire ends.
// Returns the error (need_more/partial when the wire ended first).
template <typename Parser>
boost::beast::error_code run(Parser& parser, boost::beast::flat_buffer& buf, Wire& wire, bool header_only) {
  boost::beast::error_code ec;
  for (;;) {
    if (header_only ? parser.is_header_done() : parser.is_done()) return {};
    if (buf.size() > 0) {
      size_t used = 0;
      try {
        used = parser.put(buf.data(), ec);
      } catch (...) {
        std::abort();  // the server must never meet an exception here
      }
      buf.consume(used);
      if (ec && ec != http::error::need_more) return ec;
      if (!ec && used > 0) continue;
    }
    if (wire.feed(buf) == 0) {
      if (buf.max_size() == buf.size()) return http::error::buffer_overflow;
      if (!header_only) {
        parser.put_eof(ec);
        return ec ? ec : boost::beast::error_code{};
      }
      return http::error::partial_message;
    }
  }
}

void rawMode(std::string_view input, unsigned seed) {
  boost::beast::flat_buffer buf(wm::net::kReadBufferLimit);
  Wire wire{input, seed};
  for (int message = 0; message < 8; ++message) {
    wm::net::HeadParser head;
    wm::net::ConfigureHeadParser(head);
    const auto ec = run(head, buf, wire, true);
    const HeadFault fault = wm::net::ClassifyHeadError(ec);
    if (fault != HeadFault::kNone) {
      if (fault != HeadFault::kClosed && wm::net::HeadFaultReply(fault).empty()) std::abort();
      return;
    }
    if (!head.is_header_done()) std::abort();
    for (const auto& field : head.get()) {
      if (field.name_string().size() >= wm::net::kHeadAllowance || field.value().size() >= wm::net::kHeadAllowance) {
        std::abort();
      }
    }
    if (head.is_done()) continue;
    const bool in_memory = wm::net::BodyFitsInMemory(head);
    const auto length = head.content_length();
    http::request_parser<http::string_body> body(std::move(head));
    if (!in_memory) body.body_limit(1 << 22);  // the server spools these; bound the fuzzer's memory
    if (run(body, buf, wire, false)) return;
    if (!body.is_done()) return;
    if (length && body.get().body().size() != *length) std::abort();
  }
}

void roundTripMode(std::string_view payload, unsigned seed) {
  std::string wire_text = "POST /tool/supload HTTP/1.1\r\nHost: localhost:9090\r\n";
  const bool chunked = seed & 2;
  if (chunked) {
    wire_text += "Transfer-Encoding: chunked\r\n\r\n";
    size_t pos = 0;
    unsigned s = seed;
    while (pos < payload.size()) {
      s = s * 1103515245u + 12345u;
      const size_t n = std::min<size_t>(payload.size() - pos, 1 + (s >> 16) % 300);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, (s & 1) ? "%zX" : "%zx", n);
      wire_text += size_line;
      if (s & 4) wire_text += ";ext=\"v\"";
      wire_text += "\r\n";
      wire_text.append(payload.substr(pos, n));
      wire_text += "\r\n";
      pos += n;
    }
    wire_text += "0\r\n";
    if (seed & 8) wire_text += "X-Trailer: t\r\n";
    wire_text += "\r\n";
  } else {
    wire_text += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n";
    wire_text.append(payload);
  }
  boost::beast::flat_buffer buf(wm::net::kReadBufferLimit);
  Wire wire{wire_text, seed};
  wm::net::HeadParser head;
  wm::net::ConfigureHeadParser(head);
  if (run(head, buf, wire, true)) std::abort();
  if (payload.empty() && !chunked) {
    if (!head.is_done()) std::abort();
    return;
  }
  http::request_parser<http::string_body> body(std::move(head));
  if (run(body, buf, wire, false) || !body.is_done()) std::abort();
  if (body.get().body() != payload) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (seed & 1) {
    roundTripMode(rest, seed);
  } else {
    rawMode(rest, seed);
  }
  return 0;
}
