#include "capture/proxy_wire.h"

#include <boost/beast/http/rfc7230.hpp>
#include <boost/range/iterator_range.hpp>
#include <vector>

namespace wm::capture {
namespace http = boost::beast::http;

void DropHopByHop(http::fields& f) {
  std::vector<std::string> named;
  for (const auto& c : boost::make_iterator_range(f.equal_range(http::field::connection))) {
    for (const auto& token : http::token_list(c.value())) named.emplace_back(token.data(), token.size());
  }
  for (const auto& n : named) f.erase(n);
  for (const char* n : {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
                        "Te", "Trailer", "Transfer-Encoding", "Upgrade"}) {
    f.erase(n);
  }
}

bool PrepareUpstreamHead(http::request_header<>& head, std::string_view client_ip, std::string_view host,
                         std::string_view target) {
  std::string forwarded_for;
  for (const auto& f : boost::make_iterator_range(head.equal_range("X-Forwarded-For"))) {
    if (!forwarded_for.empty()) forwarded_for += ", ";
    forwarded_for.append(f.value().data(), f.value().size());
  }
  forwarded_for = forwarded_for.empty() ? std::string(client_ip) : forwarded_for + ", " + std::string(client_ip);
  if (forwarded_for.size() > kMaxFieldSize) return false;
  DropHopByHop(head);
  head.set("X-Forwarded-For", forwarded_for);
  head.set(http::field::host, boost::beast::string_view(host.data(), host.size()));
  head.target(boost::beast::string_view(target.data(), target.size()));
  head.version(11);
  return true;
}

std::string PlainReply(unsigned status, std::string_view reason, std::string_view body, unsigned version,
                       bool keep_alive) {
  std::string out = (version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " " + std::string(reason) +
                    "\r\n";
  if (!body.empty()) out += "Content-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keep_alive) {
    out += "Connection: close\r\n";
  } else if (version == 10) {
    out += "Connection: keep-alive\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

}  // namespace wm::capture
