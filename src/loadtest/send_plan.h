// SendPlan: the request every worker of a load-test run sends, prepared once
// per run and read by every event loop. It has two forms: header lists for
// libcurl (used for https and anything else that is not plain http), and for
// plain http the whole request text, written to the socket as it is by the
// loop's own client.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/curl_handles.h"
#include "net/http_client.h"

namespace wm::loadtest {

inline constexpr char kLoadTestUserAgent[] = "Wickmere-loadtest/2.0";

// Where a plain-http hop connects and what it asks for.
struct PlainTarget {
  std::string host;         // for name resolution (no brackets around IPv6)
  std::string port;         // decimal
  std::string host_header;  // "host" or "host:port" when the port is not 80
  std::string path;         // request target: path and query
};

// The parts of an absolute "http://" URL; nullopt for other schemes and for
// URLs that do not parse.
std::optional<PlainTarget> SplitPlainUrl(const std::string& url);

// Host name of an absolute http(s) URL, lower-cased; empty when it has none.
std::string UrlHost(const std::string& url);

// `location` resolved against `base` (an absolute URL); empty when either
// does not parse.
std::string ResolveUrl(const std::string& base, const std::string& location);

class SendPlan {
 public:
  // `keep_alive`: connections may carry further requests (no
  // "Connection: close" is added).
  explicit SendPlan(const net::OutgoingRequest& req, bool keep_alive = false);
  SendPlan(const SendPlan&) = delete;
  SendPlan& operator=(const SendPlan&) = delete;

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  bool has_body() const { return has_body_; }
  const std::string& body() const { return body_; }
  bool accept_gzip() const { return accept_gzip_; }
  const std::string& host() const { return host_; }
  // All header lines, or the lines without credentials (Cookie,
  // Authorization) for a redirect to a foreign host.
  curl_slist* headers(bool with_credentials) const {
    return with_credentials ? headers_.get() : headers_plain_.get();
  }

  // For a plain-http URL: where the first hop goes and its request text.
  const std::optional<PlainTarget>& first_target() const { return first_target_; }
  const std::string& first_request() const { return first_request_; }
  // The request text of a plain-http hop to `target`. `keep_method`: the
  // run's method and body (else GET without body; HEAD stays HEAD).
  std::string PlainRequest(const PlainTarget& target, bool keep_method, bool with_credentials) const;

 private:
  std::string url_;
  std::string method_;
  std::string body_;
  bool has_body_ = false;
  bool accept_gzip_ = true;
  std::string host_;
  net::CurlSlist headers_;
  net::CurlSlist headers_plain_;
  // Plain-http form: the caller's header lines, each ending in CRLF, and
  // which of the lines the client would otherwise add they replace.
  std::string lines_;
  std::string lines_plain_;
  bool own_host_ = false;
  bool own_agent_ = false;
  bool own_length_ = false;
  std::optional<PlainTarget> first_target_;
  std::string first_request_;
};

}  // namespace wm::loadtest
