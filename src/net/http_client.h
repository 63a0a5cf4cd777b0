// HttpClient: outgoing HTTP through libcurl, one blocking call per request.
// Call only from the work pool, never from an I/O thread. Each call uses its
// own easy handle (and so its own cookie jar and connections), so any number
// of threads may call at once.
//
// Redirects are followed by the usual browser rules rather than libcurl's:
// 301, 302 and 303 turn any method but HEAD into a body-less GET; 307 and 308
// repeat the method and body; Authorization and Cookie headers of the caller
// are dropped when the next host is neither the same host nor below it; the
// cookie jar is consulted afresh for every hop.
//
// Framing is the client's own: Content-Length and Transfer-Encoding fields of
// the caller are never sent. Cookies go out in one Cookie field per request:
// the cookies the server has set during this call (libcurl's jar; none in
// the first exchange), then the caller's own Cookie header, then the
// pre-filled cookies (ClientOptions::cookies) that match the address, in the
// order given, less those that the server has since replaced.
//
// The body and its transparent gzip decoding are bounded by
// ClientOptions::max_body; a larger answer is an error (or a body_error).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "net/inflate.h"

namespace wm::net {

// A host-only session cookie placed in the jar before the first exchange.
struct JarCookie {
  std::string host;  // sent only to exactly this host (letter case aside)
  std::string path;  // and only below this path (RFC 6265 path-match)
  std::string name;
  std::string value;
};

struct ClientOptions {
  long timeout_ms = 0;            // whole exchange, redirects and body included; 0 = none
  long connect_timeout_ms = 0;    // 0 = libcurl's default
  bool follow_redirects = true;   // at most max_redirects
  long max_redirects = 10;
  bool verify_tls = true;
  bool use_env_proxy = true;      // honour http_proxy/https_proxy/no_proxy
  std::string proxy;              // explicit proxy URL; overrides the environment, no host is exempt
  bool keep_alive = true;
  // Adds "Accept-Encoding: gzip" when the request has no Accept-Encoding of
  // its own, and then undoes a gzip answer: the body arrives decoded and the
  // Content-Encoding and Content-Length headers are removed.
  bool accept_gzip = false;
  bool cookie_engine = false;     // per-request cookie jar (redirects carry cookies)
  std::vector<JarCookie> cookies; // pre-filled session cookies, in sending order (implies cookie_engine)
  // The most body bytes kept, before and after transparent gzip decoding.
  size_t max_body = kMaxDecodedBody;
  bool http11_only = false;       // never negotiate HTTP/2
  std::string user_agent;         // sent when the request sets no User-Agent; empty = none
  bool http_only = false;         // refuse every scheme but http and https (also on redirects)
  // Sends no header the caller did not ask for beyond Host, Content-Length,
  // User-Agent, Cookie and Accept-Encoding (no "Accept: */*").
  bool plain_headers = false;
  // When true, a failure after the final response head has arrived (time-out
  // or broken connection while reading the body, an undecodable gzip body)
  // returns the response with body_error set instead of an error.
  bool split_body_errors = false;
};

struct OutgoingRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // an empty value is sent as "Name:"
  std::string body;
};

// The phases of the final exchange as libcurl measured them, and what came
// over the wire. Each phase is the time from the end of the previous one:
// name lookup, then TCP connect, then the TLS handshake (zero for plain
// HTTP), then until the request starts going out, then waiting for the
// first byte of the answer (sending the request included), then the rest of
// the answer. A reused connection has zero lookup, connect and TLS phases.
struct ExchangeTiming {
  std::chrono::microseconds name_lookup{};
  std::chrono::microseconds connect{};
  std::chrono::microseconds tls{};
  std::chrono::microseconds send{};
  std::chrono::microseconds wait{};
  std::chrono::microseconds download{};
  std::chrono::microseconds redirect{};  // spent in the exchanges before the final one
  std::chrono::microseconds total{};     // the whole call, redirects included
  std::string remote_ip;                 // the peer of the final exchange (the proxy's, through one)
  long remote_port = 0;
  std::string http_version;              // "HTTP/1.1", "HTTP/2"...; empty when unknown
  int64_t received_body_bytes = 0;       // the final body as it came, before any content decoding
  int64_t received_head_bytes = 0;       // the final exchange's response heads
};

struct IncomingResponse {
  long status = 0;
  std::string status_line;   // "HTTP/1.1 200 OK"
  std::vector<std::pair<std::string, std::string>> headers;  // of the final response, values trimmed
  std::string body;
  std::string effective_url;
  std::string sent_headers;        // the request head as last sent
  std::string first_sent_headers;  // the request head of the first exchange
  int redirects = 0;
  // From the start of Fetch until the final response head was complete.
  std::chrono::steady_clock::duration head_time{};
  std::string body_error;    // see ClientOptions::split_body_errors
  ExchangeTiming timing;     // filled whenever a final response head arrived
};

// Sends `req` and waits for the whole response. Errors carry libcurl's text
// (or "stopped after N redirects").
base::Result<IncomingResponse> Fetch(const OutgoingRequest& req, const ClientOptions& options = {});

// The value of a Cookie field: "name=value" per pair, joined by "; ". Bytes
// that would end or break the header line are not written: CR and LF in a
// name become "-", other control bytes (and NUL) are left out.
std::string CookieHeaderValue(const std::vector<std::pair<std::string, std::string>>& pairs);

// RFC 6265 path-match of a request path against a cookie path.
bool CookiePathMatch(std::string_view request_path, std::string_view cookie_path);

// Parses a request or response head ("GET / HTTP/1.1\r\nName: v\r\n...") into
// its header lines, values trimmed; the first line is skipped.
std::vector<std::pair<std::string, std::string>> ParseHeadLines(std::string_view head);

// Decodes a whole gzip stream. Errors: "gzip: invalid header", the
// decoder's message for corrupt or truncated data, or DecodedTooLarge(limit).
base::Result<std::string> Gunzip(std::string_view data, size_t limit = kMaxDecodedBody);

// Makes libcurl ready (opened and initialised once, see curl_library.cpp);
// safe to call many times from any thread. Any libcurl call does the same.
void InitHttpClient();

}  // namespace wm::net
