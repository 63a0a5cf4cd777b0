#include "web/access_policy.h"

#include <boost/url/parse.hpp>

#include "base/ascii.h"

namespace wm::web {
namespace {

enum class Reach { kPublic, kNetwork, kLocal };

Reach reachOf(const std::string& pattern) {
  if (pattern == "/s/" || pattern == "/static/") return Reach::kPublic;
  if (pattern == "/tool/supload" || pattern == "/tool/ajaxlocalip") return Reach::kNetwork;
  return Reach::kLocal;
}

// The authority the request was sent to: that of an absolute-form target,
// else the Host header; lower-cased, "" when there is none.
std::string requestAuthority(const net::Request& req) {
  if (!req.target.empty() && req.target.front() != '/' && req.target != "*") {
    auto url = boost::urls::parse_uri(req.target);
    if (url && url->has_authority()) return base::ToLowerAscii(url->encoded_host_and_port());
  }
  return base::ToLowerAscii(req.Header("Host"));
}

struct Authority {
  bool valid = false;
  std::string host;  // lower-case, IPv6 in brackets
  std::string port;  // "" when not given
  bool address = false;  // an IP literal
};

Authority parseAuthority(const std::string& text) {
  Authority a;
  auto parsed = boost::urls::parse_authority(text);
  if (!parsed || parsed->has_userinfo()) return a;
  a.valid = true;
  a.host = base::ToLowerAscii(parsed->encoded_host());
  a.port = std::string(parsed->port());
  a.address = parsed->host_type() == boost::urls::host_type::ipv4 || parsed->host_type() == boost::urls::host_type::ipv6;
  return a;
}

bool namesThisMachine(const Authority& a) {
  return a.host == "localhost" || a.host == "127.0.0.1" || a.host == "[::1]";
}

bool fromBrowser(const net::Request& req) {
  return !req.Header("Origin").empty() || !req.Header("Sec-Fetch-Site").empty();
}

// True when a browser says the request comes from a page of another origin.
bool otherOrigin(const net::Request& req, const Authority& target) {
  const std::string site = base::ToLowerAscii(req.Header("Sec-Fetch-Site"));
  if (!site.empty() && site != "same-origin" && site != "none") return true;
  const std::string origin = req.Header("Origin");
  if (origin.empty()) return false;
  auto url = boost::urls::parse_uri(origin);
  if (url.has_error() || !url->has_authority()) return true;  // "null" and other opaque origins
  // This server speaks plain HTTP only: its own pages have an http origin.
  if (url->scheme_id() != boost::urls::scheme::http) return true;
  const Authority from = parseAuthority(std::string(url->encoded_host_and_port()));
  if (!from.valid || !target.valid) return true;
  const std::string from_port = from.port.empty() ? "80" : from.port;
  const std::string to_port = target.port.empty() ? "80" : target.port;
  return from.host != target.host || from_port != to_port;
}

bool refuse(net::Response& res, const char* why) {
  net::PlainError(res, 403, why);
  return true;
}

}  // namespace

bool RefuseByAccessPolicy(const net::Request& req, const std::string& pattern, net::Response& res) {
  const Reach reach = reachOf(pattern);
  if (pattern != "/s/") {
    res.SetHeader("X-Frame-Options", "SAMEORIGIN");
    res.SetHeader("Content-Security-Policy", "frame-ancestors 'self'");
  }
  if (reach == Reach::kPublic) return false;
  if (reach == Reach::kLocal && !req.loopback_peer) {
    return refuse(res, "403 禁止访问：局域网中只开放共享目录 /s/、上传到共享目录和静态文件，其他功能只能在本机使用");
  }
  const std::string authority = requestAuthority(req);
  const Authority target = parseAuthority(authority);
  if (reach == Reach::kLocal && !authority.empty() && !(target.valid && namesThisMachine(target))) {
    return refuse(res, "403 禁止访问：请通过 localhost 或 127.0.0.1 访问本工具");
  }
  if (fromBrowser(req)) {
    if (otherOrigin(req, target)) return refuse(res, "403 禁止访问：拒绝来自其他网站的请求");
    if (!(target.valid && (target.address || namesThisMachine(target)))) {
      return refuse(res, "403 禁止访问：请通过 IP 地址或 localhost 访问本工具");
    }
  }
  return false;
}

}  // namespace wm::web
