#include "http/bounded_inflate.h"

#include "net/inflate.h"

namespace wm::http {

DecodedBody InflateBounded(std::string_view name, std::string_view body, size_t limit) {
  static constexpr struct {
    std::string_view name;
    net::Framing framing;
  } kCodings[] = {{"gzip", net::Framing::kGzip}, {"deflate", net::Framing::kZlib}, {"flate", net::Framing::kRaw}};
  for (const auto& c : kCodings) {
    if (c.name != name) continue;
    if (!net::PlausibleHeader(c.framing, body)) break;
    net::Inflated decoded = net::Inflate(c.framing, body, limit, /*all_members=*/true);
    return DecodedBody{std::move(decoded.data), decoded.end == net::Inflated::End::kOverLimit};
  }
  return DecodedBody{std::string(body), false};
}

}  // namespace wm::http
