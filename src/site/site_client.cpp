#include "site/site_client.h"

#include "net/http_client.h"

namespace wm::site {

base::Result<base::Json> FetchSite(const std::string& site_url, const std::string& path) {
  net::OutgoingRequest req;
  req.url = site_url + path;
  net::ClientOptions options;
  options.follow_redirects = true;
  options.timeout_ms = kSiteTimeoutMs;
  auto res = net::Fetch(req, options);
  if (!res) return res.error();
  base::Json body = base::Json::parse(res->body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return base::Err("code error");
  auto code = body.find("code");
  if (code == body.end() || !code->is_number() || code->get<double>() != 1) return base::Err("code error");
  return body;
}

std::string JsonText(const base::Json& root, const std::string& dotted_path) {
  const base::Json* node = &root;
  size_t start = 0;
  while (start <= dotted_path.size()) {
    const size_t dot = dotted_path.find('.', start);
    const std::string key = dotted_path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!node->is_object()) return {};
    auto it = node->find(key);
    if (it == node->end()) return {};
    node = &*it;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (node->is_null()) return {};
  if (node->is_string()) return node->get<std::string>();
  if (node->is_boolean()) return node->get<bool>() ? "true" : "false";
  return base::GoJson(*node);
}

}  // namespace wm::site
