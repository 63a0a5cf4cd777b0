#include "web/access_policy.h"

#include <boost/url/parse.hpp>

namespace wm::web {
namespace {

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

bool openToNetwork(const std::string& path) {
  return path == "/s" || startsWith(path, "/s/") || path == "/tool/supload" || startsWith(path, "/static/") ||
         path == "/static" || path == "/tool/ajaxlocalip";
}

std::string lowerAscii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return s;
}

// Host name of a Host header value, without port and brackets kept for IPv6.
std::string hostOnly(const std::string& host_header) {
  std::string h = lowerAscii(host_header);
  if (!h.empty() && h.front() == '[') {
    const auto close = h.find(']');
    return close == std::string::npos ? h : h.substr(0, close + 1);
  }
  return h.substr(0, h.find(':'));
}

bool isLocalHostName(const std::string& host_header) {
  const std::string h = hostOnly(host_header);
  return h == "localhost" || h == "127.0.0.1" || h == "[::1]";
}

bool crossSite(const net::Request& req) {
  if (lowerAscii(req.Header("Sec-Fetch-Site")) == "cross-site") return true;
  const std::string origin = req.Header("Origin");
  if (origin.empty()) return false;
  auto url = boost::urls::parse_uri(origin);
  if (url.has_error()) return true;  // "null" and other opaque origins
  std::string origin_host = lowerAscii(std::string(url->encoded_host_and_port()));
  if (!url->has_port()) {
    const std::string scheme = lowerAscii(std::string(url->scheme()));
    origin_host += scheme == "https" ? ":443" : ":80";
  }
  std::string host = lowerAscii(req.Header("Host"));
  if (host.find(':', host.empty() || host.front() != '[' ? 0 : host.find(']')) == std::string::npos) {
    host += ":80";
  }
  return origin_host != host;
}

void refuse(net::Response& res, const char* why) {
  net::PlainError(res, 403, why);
}

}  // namespace

bool RefuseByAccessPolicy(const net::Request& req, net::Response& res) {
  if (openToNetwork(req.path)) return false;
  if (!req.loopback_peer) {
    refuse(res, "403 禁止访问：局域网中只开放共享目录 /s/、上传到共享目录和静态文件，其他功能只能在本机使用");
    return true;
  }
  const std::string host = req.Header("Host");
  if (!host.empty() && !isLocalHostName(host)) {
    refuse(res, "403 禁止访问：请通过 localhost 或 127.0.0.1 访问本工具");
    return true;
  }
  if (crossSite(req)) {
    refuse(res, "403 禁止访问：拒绝来自其他网站的请求");
    return true;
  }
  return false;
}

}  // namespace wm::web
