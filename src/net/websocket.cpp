#include "net/websocket.h"

#include <boost/url/parse.hpp>

#include "base/ascii.h"

namespace wm::net {

bool SameOriginOrNone(const Request& req) {
  const std::string origin = req.Header("Origin");
  if (origin.empty()) return true;
  auto url = boost::urls::parse_uri(origin);
  if (url.has_error()) return false;
  std::string host(url->encoded_host_and_port());
  return base::EqualFoldAscii(host, req.Header("Host"));
}

}  // namespace wm::net
