#include "net/mux.h"

#include "base/html_escape.h"
#include "base/paths.h"
#include "net/form.h"

namespace wm::net {
namespace {

// Clean form of a request path: rooted, with a trailing slash kept.
std::string cleanRequestPath(const std::string& p) {
  if (p.empty()) return "/";
  std::string in = p.front() == '/' ? p : "/" + p;
  std::string np = base::CleanPath(in);
  if (in.back() == '/' && np != "/") np += '/';
  return np;
}

std::string withQuery(std::string path, const Request& req) {
  if (!req.raw_query.empty()) path += "?" + req.raw_query;
  return path;
}

}  // namespace

void Mux::Handle(const std::string& pattern, HandlerFn fn, RunOn run_on) {
  routes_[pattern] = Route{RefuseLargeForms(std::move(fn)), run_on, nullptr};
}

void Mux::HandleWebSocket(const std::string& pattern, std::shared_ptr<WebSocketEndpoint> endpoint) {
  routes_[pattern] = Route{nullptr, RunOn::kWorkPool, std::move(endpoint)};
}

Mux::Match Mux::Resolve(const Request& req) const {
  if (req.method != "CONNECT") {
    const std::string clean = cleanRequestPath(req.path);
    if (clean != req.path) return {nullptr, withQuery(clean, req)};
    if (!routes_.count(req.path) && routes_.count(req.path + "/")) {
      return {nullptr, withQuery(req.path + "/", req)};
    }
  }
  if (auto it = routes_.find(req.path); it != routes_.end()) return {&it->second, {}};
  const Route* best = nullptr;
  size_t best_len = 0;
  for (const auto& [pattern, route] : routes_) {
    if (pattern.back() != '/' || pattern.size() <= best_len) continue;
    if (req.path.compare(0, pattern.size(), pattern) == 0) {
      best = &route;
      best_len = pattern.size();
    }
  }
  return {best, {}};
}

HandlerFn StripPrefix(const std::string& prefix, HandlerFn inner) {
  if (prefix.empty()) return inner;
  return [prefix, inner = std::move(inner)](const Request& req, Response& res) {
    if (req.path.compare(0, prefix.size(), prefix) != 0) {
      PlainError(res, 404, "404 page not found");
      return;
    }
    Request copy = req;
    copy.path = req.path.substr(prefix.size());
    inner(copy, res);
  };
}

void Redirect(const Request& req, Response& res, const std::string& location, unsigned status) {
  res.status = status;
  res.SetHeader("Location", location);
  if (req.method == "GET" || req.method == "HEAD") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.text = "<a href=\"" + base::HtmlEscape(location) + "\">" +
               (status == 301 ? "Moved Permanently" : "Found") + "</a>.\n\n";
  }
}

}  // namespace wm::net
