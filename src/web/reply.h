// The reply envelope every AJAX endpoint answers with, and small request and
// system helpers used by several endpoints. Stateless; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/go_json.h"
#include "base/result.h"
#include "net/http_types.h"

namespace wm::web {

// Writes {"code":..,"msg":..,"data":..} as the whole reply, status 200, as
// JSON, or as JSONP "cb(...)" when the query or a URL-encoded body carries a
// "callback" field (first value wins) that is a script name (letters, digits,
// "_", "$", "." and no leading digit); any other callback is ignored.
// The members of an `after` object follow "data", in their order.
void Ajax(const net::Request& req, net::Response& res, int code, std::string_view msg,
          const base::Json& data = nullptr, const base::Json& after = nullptr);

// The client's address: a non-empty "X-Real-Ip" header, else the peer address
// up to its first ":" ("1.2.3.4"; "localhost" for "[::1]:port", whose part
// before the colon is the single character "[").
std::string GetIp(const net::Request& req);

// Splits "host:port" at ":" into {"host", "port"}; an empty text gives an
// empty map, a text without ":" only "host".
std::map<std::string, std::string> GetHostPort(std::string_view text);

// Addresses of all interfaces, without their prefix length, in system order.
base::Result<std::vector<std::string>> GetLocalIp();

// 32 lowercase hexadecimal digits of the MD5 of `text`.
std::string Md5(std::string_view text);

}  // namespace wm::web
