#include "loadtest/send_plan.h"

#include <vector>

#include "base/ascii.h"
#include "net/curl_handles.h"
#include "net/redirect_rule.h"

namespace wm::loadtest {
namespace {

class ParsedUrl {
 public:
  explicit ParsedUrl(const std::string& url) : u_(curl_url()) {
    ok_ = u_ && curl_url_set(u_.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  }
  bool ok() const { return ok_; }
  CURLU* get() const { return u_.get(); }

 private:
  net::CurlUrl u_;
  bool ok_ = false;
};

}  // namespace

std::optional<PlainTarget> SplitPlainUrl(const std::string& url) {
  ParsedUrl u(url);
  if (!u.ok() || net::UrlPart(u.get(), CURLUPART_SCHEME) != "http") return std::nullopt;
  PlainTarget t;
  std::string host = net::UrlPart(u.get(), CURLUPART_HOST);
  if (host.empty()) return std::nullopt;
  const std::string explicit_port = net::UrlPart(u.get(), CURLUPART_PORT);
  t.port = explicit_port.empty() ? "80" : explicit_port;
  t.host_header = t.port == "80" ? host : host + ":" + t.port;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  t.host = std::move(host);
  t.path = net::UrlPart(u.get(), CURLUPART_PATH);
  if (t.path.empty()) t.path = "/";
  const std::string query = net::UrlPart(u.get(), CURLUPART_QUERY);
  if (!query.empty()) t.path += "?" + query;
  return t;
}

std::string UrlHost(const std::string& url) {
  ParsedUrl u(url);
  return u.ok() ? base::ToLowerAscii(net::UrlPart(u.get(), CURLUPART_HOST)) : std::string();
}

std::string ResolveUrl(const std::string& base, const std::string& location) {
  ParsedUrl u(base);
  if (!u.ok() || curl_url_set(u.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK) return {};
  return net::UrlPart(u.get(), CURLUPART_URL);
}

SendPlan::SendPlan(const net::OutgoingRequest& req, bool keep_alive) : url_(req.url), method_(req.method), body_(req.body) {
  // Methods other than GET and HEAD carry the parameter text; an empty one is
  // still declared (Content-Length: 0) for the methods that expect a body.
  has_body_ = method_ != "GET" && method_ != "HEAD" &&
              (!body_.empty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH");
  bool has_connection = false, has_accept = false, has_type = false;
  auto append = [](net::CurlSlist& list, const std::string& line) {
    list.reset(curl_slist_append(list.release(), line.c_str()));
  };
  for (const auto& [name, value] : req.headers) {
    if (base::EqualFoldAscii(name, "Connection")) has_connection = true;
    if (base::EqualFoldAscii(name, "Accept")) has_accept = true;
    if (base::EqualFoldAscii(name, "Content-Type")) has_type = true;
    if (base::EqualFoldAscii(name, "Accept-Encoding")) accept_gzip_ = false;
    if (base::EqualFoldAscii(name, "Host")) own_host_ = true;
    if (base::EqualFoldAscii(name, "User-Agent")) own_agent_ = true;
    if (base::EqualFoldAscii(name, "Content-Length")) own_length_ = true;
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    append(headers_, line);
    const std::string plain_line = value.empty() ? name + ":\r\n" : name + ": " + value + "\r\n";
    lines_ += plain_line;
    if (!net::IsCredentialHeader(name)) {
      append(headers_plain_, line);
      lines_plain_ += plain_line;
    }
  }
  std::vector<std::string> extra;
  if (!has_connection && !keep_alive) {
    extra.emplace_back("Connection: close");
    lines_ += "Connection: close\r\n";
    lines_plain_ += "Connection: close\r\n";
  }
  if (!has_accept) extra.emplace_back("Accept:");          // libcurl would add "*/*"
  if (!has_type) extra.emplace_back("Content-Type:");      // and a form type for bodies
  extra.emplace_back("Expect:");                           // no 100-continue round trip
  for (const auto& line : extra) {
    append(headers_, line);
    append(headers_plain_, line);
  }
  host_ = UrlHost(url_);
  first_target_ = SplitPlainUrl(url_);
  if (first_target_) first_request_ = PlainRequest(*first_target_, true, true);
}

std::string SendPlan::PlainRequest(const PlainTarget& target, bool keep_method, bool with_credentials) const {
  const bool with_body = keep_method && has_body_;
  std::string method = "GET";
  if (keep_method) method = method_;
  if (!keep_method && method_ == "HEAD") method = "HEAD";
  std::string out;
  out.reserve(256 + lines_.size() + (with_body ? body_.size() : 0));
  out += method;
  out += ' ';
  out += target.path;
  out += " HTTP/1.1\r\n";
  if (!own_host_) out += "Host: " + target.host_header + "\r\n";
  if (!own_agent_) out += std::string("User-Agent: ") + kLoadTestUserAgent + "\r\n";
  if (accept_gzip_) out += "Accept-Encoding: gzip\r\n";
  out += with_credentials ? lines_ : lines_plain_;
  if (with_body && !own_length_) out += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
  out += "\r\n";
  if (with_body) out += body_;
  return out;
}

}  // namespace wm::loadtest
