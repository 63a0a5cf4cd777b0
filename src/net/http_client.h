// HttpClient: outgoing HTTP through libcurl, one blocking call per request.
// Call only from the work pool, never from an I/O thread. Each call uses its
// own easy handle, so any number of threads may call at once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace wm::net {

struct ClientOptions {
  long timeout_ms = 0;            // whole request; 0 = none
  long connect_timeout_ms = 0;    // 0 = libcurl's default
  bool follow_redirects = true;   // at most max_redirects
  long max_redirects = 10;
  bool verify_tls = true;
  bool use_env_proxy = true;      // honour http_proxy/https_proxy/no_proxy
  std::string proxy;              // explicit proxy URL; overrides the environment
  bool keep_alive = true;
  bool accept_gzip = false;       // ask for gzip and decode it transparently
  bool cookie_engine = false;     // per-request cookie jar (redirects carry cookies)
};

struct OutgoingRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct IncomingResponse {
  long status = 0;
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response
  std::string body;
  std::string effective_url;
  std::string sent_headers;  // the request head as last sent
};

// Sends `req` and waits for the whole response. Errors carry libcurl's text.
base::Result<IncomingResponse> Fetch(const OutgoingRequest& req, const ClientOptions& options = {});

// Calls curl_global_init once; safe to call many times from one thread at start.
void InitHttpClient();

}  // namespace wm::net
