// Wire pieces of the capture proxy shared by its sessions and its fuzz
// target: the request and response parsers with the proxy's bounds, parsing
// from what a read buffer holds, the hop-by-hop rule, and the short plain replies the proxy makes itself.
// Plain values and pure functions; any thread.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace wm::capture {

inline constexpr uint32_t kRequestHeadLimit = 64 << 10;
inline constexpr uint32_t kResponseHeadLimit = 1 << 20;
// Longest field name or value a parsed head may hold (the field storage
// cannot hold 65534 bytes or more).
inline constexpr size_t kMaxFieldSize = 60 << 10;

// An HTTP parser with a buffer body whose head is bounded by `head_limit`
// bytes and whose fields by kMaxFieldSize (a longer one ends parsing with
// http::error::header_limit instead of an exception); the body is unbounded.
template <bool isRequest>
class BoundedParser : public boost::beast::http::parser<isRequest, boost::beast::http::buffer_body> {
 public:
  explicit BoundedParser(uint32_t head_limit) {
    this->header_limit(head_limit);
    this->body_limit(boost::none);
  }

 private:
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override {
    if (name_string.size() > kMaxFieldSize || value.size() > kMaxFieldSize) {
      ec = boost::beast::http::error::header_limit;
      return;
    }
    this->get().insert(name, name_string, value);
  }
};

struct RequestParser : BoundedParser<true> {
  RequestParser() : BoundedParser<true>(kRequestHeadLimit) {}
};
struct ResponseParser : BoundedParser<false> {
  ResponseParser() : BoundedParser<false>(kResponseHeadLimit) {}
};

// Feeds `p` what `buf` holds (consuming what it used), its body into the
// body buffer `p` was given. True when that ends the piece being read: the
// message is done, the body buffer is full, or the bytes are bad (`ec`);
// false when the parser needs bytes still to come (or took none).
template <class Parser>
bool ParseBuffered(boost::beast::flat_buffer& buf, Parser& p, boost::beast::error_code& ec) {
  namespace http = boost::beast::http;
  p.eager(true);
  while (buf.size() > 0 && !p.is_done()) {
    const size_t used = p.put(buf.data(), ec);
    buf.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return false;
    }
    if (ec == http::error::need_buffer) {
      ec = {};
      return true;
    }
    if (ec || p.get().body().size == 0) return true;
    if (used == 0) return false;
  }
  return p.is_done();
}

// Removes the hop-by-hop fields and every field named in Connection.
void DropHopByHop(boost::beast::http::fields& f);

// Turns a received request head into the head sent upstream: hop-by-hop
// fields dropped, the X-Forwarded-For fields joined with `client_ip`
// appended, Host set to `host`, the target set to `target`, HTTP/1.1.
// Returns false, leaving the head as it was, when the joined X-Forwarded-For
// would be longer than kMaxFieldSize.
bool PrepareUpstreamHead(boost::beast::http::request_header<>& head, std::string_view client_ip,
                         std::string_view host, std::string_view target);

// A complete reply the proxy makes itself: status line in the client's HTTP
// version (`version` 10 or 11), a plain-text type when `body` is not empty,
// Content-Length, and the connection's fate: "Connection: close" when
// `keep_alive` is false, "Connection: keep-alive" for an HTTP/1.0 client
// whose connection stays open.
std::string PlainReply(unsigned status, std::string_view reason, std::string_view body, unsigned version,
                       bool keep_alive);

}  // namespace wm::capture
