#include "net/mux.h"

#include <array>
#include <boost/url/parse.hpp>
#include <cstring>
#include <boost/url/pct_string_view.hpp>

#include "base/html_escape.h"
#include "base/paths.h"
#include "net/form.h"

namespace wm::net {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr const char* kAllow = "GET, HEAD, POST, OPTIONS";

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Escapes the bytes that may stand nowhere in a URL (controls, space, DEL,
// non-ASCII, and the characters a URL never carries raw); "%" and the
// reserved characters are left as they are, so an escaped text is unchanged.
std::string escapeUnsafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
        c == '{' || c == '|' || c == '}') {
      appendEscaped(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Clean form of a rooted request path, with a trailing slash kept.
std::string cleanRequestPath(const std::string& p) {
  std::string np = base::CleanPath(p);
  if (p.back() == '/' && np != "/") np += '/';
  return np;
}

std::string withQuery(std::string location, const Request& req) {
  if (!req.raw_query.empty()) location += "?" + escapeUnsafe(req.raw_query);
  return location;
}

bool decodePath(std::string_view raw, std::string& out) {
  auto pct = boost::urls::make_pct_string_view(boost::core::string_view(raw.data(), raw.size()));
  if (pct.has_error()) return false;
  out = pct->decode();
  return true;
}

}  // namespace

bool HasControl(std::string_view path) {
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string EscapePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("/-._~!$&'()*+,;=:@").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

bool ParseTarget(Request& req) {
  req.path.clear();
  req.raw_query.clear();
  const std::string_view target = req.target;
  if (req.method == "CONNECT") {
    req.path = req.target;
    return true;
  }
  if (target == "*") {
    req.path = "*";
    return true;
  }
  std::string_view raw_path;
  if (!target.empty() && target.front() == '/') {
    const auto q = target.find('?');
    raw_path = target.substr(0, q);
    if (q != std::string_view::npos) req.raw_query = std::string(target.substr(q + 1));
  } else {
    auto url = boost::urls::parse_uri(boost::core::string_view(target.data(), target.size()));
    if (url.has_error()) return false;
    if (url->scheme_id() != boost::urls::scheme::http && url->scheme_id() != boost::urls::scheme::https) {
      return false;
    }
    raw_path = std::string_view(url->encoded_path().data(), url->encoded_path().size());
    if (raw_path.empty()) raw_path = "/";
    if (raw_path.front() != '/') return false;
    if (url->has_query()) req.raw_query = std::string(url->encoded_query());
  }
  if (auto hash = req.raw_query.find('#'); hash != std::string::npos) req.raw_query.resize(hash);
  return decodePath(raw_path, req.path);
}

void Mux::Handle(const std::string& pattern, HandlerFn fn, RunOn run_on) {
  routes_[pattern] = Route{RefuseLargeForms(std::move(fn)), run_on, nullptr, nullptr};
}

void Mux::Handle(const std::string& pattern, QuickFn quick, HandlerFn fn, RunOn run_on) {
  // An oversized form is left to the handler, which refuses it.
  QuickFn checked = [quick = std::move(quick)](const Request& req, Response& res) {
    return !FormBodyTooLarge(req) && quick(req, res);
  };
  routes_[pattern] = Route{RefuseLargeForms(std::move(fn)), run_on, nullptr, std::move(checked)};
}

void Mux::HandleWebSocket(const std::string& pattern, std::shared_ptr<WebSocketEndpoint> endpoint) {
  routes_[pattern] = Route{nullptr, RunOn::kWorkPool, std::move(endpoint), nullptr};
}

const std::pair<const std::string, Route>* Mux::lookup(std::string_view path) const {
  if (auto it = routes_.find(path); it != routes_.end()) return &*it;
  // The longest subtree pattern is the longest prefix of the path that ends
  // with "/" and is a pattern.
  for (size_t end = path.size(); end > 0;) {
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos) break;
    if (auto it = routes_.find(path.substr(0, slash + 1)); it != routes_.end()) return &*it;
    end = slash;
  }
  return nullptr;
}

bool Mux::hasSlashForm(std::string_view path) const {
  std::array<char, 256> buf;
  if (path.size() >= buf.size()) return routes_.count(std::string(path) + "/") > 0;
  std::memcpy(buf.data(), path.data(), path.size());
  buf[path.size()] = '/';
  return routes_.find(std::string_view(buf.data(), path.size() + 1)) != routes_.end();
}

Mux::Match Mux::Resolve(const Request& req) const {
  Match m;
  if (req.method == "CONNECT") {
    m.status = 405;
    return m;
  }
  const std::string& path = req.path;
  if (path == "*") {
    m.status = req.method == "OPTIONS" ? 200 : 400;
    return m;
  }
  if (path.empty() || path.front() != '/' || HasControl(path)) {
    m.status = 400;
    return m;
  }
  // Most paths are clean already and route to themselves: no copy is made.
  if (base::IsCleanRooted(path, true) &&
      (path.back() == '/' || routes_.find(std::string_view(path)) != routes_.end() || !hasSlashForm(path))) {
    if (const auto* hit = lookup(path)) {
      m.pattern = hit->first;
      m.route = &hit->second;
    }
    return m;
  }
  const std::string clean = cleanRequestPath(path);
  std::string routed = clean;
  if (!routes_.count(routed) && routes_.count(routed + "/")) routed += "/";
  const auto* hit = lookup(routed);
  if (hit) m.pattern = hit->first;
  if (clean != path) {
    m.redirect = withQuery(EscapePath(clean), req);
  } else if (routed != path) {
    m.redirect = withQuery(EscapePath(routed), req);
  } else if (hit) {
    m.route = &hit->second;
  }
  return m;
}

bool Mux::Guarded(const Request& req, Response& res) const { return Guarded(req, Resolve(req), res); }

bool Mux::Guarded(const Request& req, const Match& m, Response& res) const {
  switch (m.status) {
    case 0:
      return guard_ && guard_(req, m.pattern, res);
    case 200:
      res.status = 200;
      res.SetHeader("Allow", kAllow);
      return true;
    case 405:
      PlainError(res, 405, "405 method not allowed");
      res.SetHeader("Allow", kAllow);
      // A CONNECT client may go on to send tunnel bytes; they are not requests.
      res.close_connection = true;
      return true;
    default:
      PlainError(res, m.status, "400 Bad Request");
      return true;
  }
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
  const std::string safe = escapeUnsafe(location);
  res.status = status;
  res.SetHeader("Location", safe);
  if (req.method == "GET" || req.method == "HEAD") {
    res.SetHeader("Content-Type", "text/html; charset=utf-8");
    res.text = "<a href=\"" + base::HtmlEscape(safe) + "\">" + (status == 301 ? "Moved Permanently" : "Found") +
               "</a>.\n\n";
  }
}

}  // namespace wm::net
