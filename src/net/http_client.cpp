#include "net/http_client.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <memory>
#include <mutex>
#include <new>
#include <optional>

#include "base/ascii.h"
#include "net/curl_handles.h"
#include "net/inflate.h"
#include "net/redirect_rule.h"

namespace wm::net {
namespace {

using Clock = std::chrono::steady_clock;

// The most bytes of response heads kept per hop.
constexpr size_t kMaxHeadBytes = size_t{1} << 20;

// State shared with the callbacks during one hop. A callback that refuses
// data (returns less than it got) sets `failure`, which then replaces
// libcurl's "write error" text.
struct Exchange {
  IncomingResponse* res = nullptr;
  Clock::time_point start;
  size_t max_body = kMaxDecodedBody;
  size_t head_bytes = 0;
  bool head_complete = false;  // a final (non-1xx) head has been read in this hop
  std::string failure;
};

// Runs `fn`; a throw (memory exhausted) becomes a failure of the exchange,
// as no exception may unwind through libcurl.
template <typename Fn>
size_t guarded(Exchange* ex, size_t n, Fn fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    ex->failure = std::string("out of memory: ") + e.what();
  } catch (...) {
    ex->failure = "out of memory";
  }
  return n == 0 ? 1 : 0;  // anything but n stops the transfer
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * n;
  return guarded(ex, bytes, [&]() -> size_t {
    std::string& body = ex->res->body;
    if (bytes > ex->max_body - std::min(ex->max_body, body.size())) {
      ex->failure = "response body larger than " + std::to_string(ex->max_body >> 20) + " MiB (" +
                    std::to_string(ex->max_body) + " bytes), reading stopped";
      return bytes == 0 ? 1 : 0;
    }
    AppendWithin(body, std::string_view(data, bytes), ex->max_body);
    return bytes;
  });
}

size_t onHeaderLine(Exchange* ex, std::string_view line);

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t bytes = size * n;
  ex->head_bytes += bytes;
  if (ex->head_bytes > kMaxHeadBytes) {
    ex->failure = "response head larger than " + std::to_string(kMaxHeadBytes) + " bytes";
    return 0;
  }
  return guarded(ex, bytes, [&] { return onHeaderLine(ex, std::string_view(data, bytes)); });
}

size_t onHeaderLine(Exchange* ex, std::string_view line) {
  IncomingResponse* res = ex->res;
  const size_t bytes = line.size();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {  // a new response (redirect or 1xx) starts
    res->headers.clear();
    res->status_line = std::string(line);
    ex->head_complete = false;
  } else if (line.empty()) {
    const size_t sp = res->status_line.find(' ');
    const bool informational = sp != std::string::npos && sp + 1 < res->status_line.size() &&
                               res->status_line[sp + 1] == '1';
    if (!res->status_line.empty() && !informational) {
      ex->head_complete = true;
      res->head_time = Clock::now() - ex->start;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    res->headers.emplace_back(std::string(line.substr(0, colon)), std::string(base::TrimRight(base::TrimLeft(line.substr(colon + 1)), " \t\r\n")));
  }
  return bytes;
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* res = static_cast<IncomingResponse*>(user);
  try {
    res->sent_headers.assign(data, size);
    if (res->first_sent_headers.empty()) res->first_sent_headers = res->sent_headers;
  } catch (...) {
    // The record of what was sent stays incomplete; the exchange goes on.
  }
  return 0;
}

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return base::EqualFoldAscii(h.first, name); });
}

// One part of `url` (CURLUPART_HOST, CURLUPART_PATH...); empty when the
// address does not parse or lacks the part. Hosts come lower-cased.
std::string urlPart(const std::string& url, CURLUPart part) {
  CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  const std::string out = UrlPart(u.get(), part);
  return part == CURLUPART_HOST ? base::ToLowerAscii(out) : out;
}

std::string urlHost(const std::string& url) { return urlPart(url, CURLUPART_HOST); }

bool isFramingHeader(std::string_view name) {
  return base::EqualFoldAscii(name, "Content-Length") || base::EqualFoldAscii(name, "Transfer-Encoding");
}

bool lineByte(unsigned char c) { return c >= 0x20 ? c != 0x7f : c == '\t'; }

// `text` without the bytes that may not stand in a header line.
std::string headerSafe(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (lineByte(c)) out += static_cast<char>(c);
  }
  return out;
}

// The pre-filled cookies still to be sent by us: those the server has not
// replaced (same host-only domain, path and name) in libcurl's jar, whose
// own copy libcurl then sends.
void dropReplacedCookies(CURL* h, std::vector<const JarCookie*>& mine) {
  if (mine.empty()) return;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_COOKIELIST, &list) != CURLE_OK || !list) return;
  std::unique_ptr<curl_slist, SlistDeleter> owned(list);
  for (curl_slist* l = list; l; l = l->next) {
    // Netscape line: domain, tailmatch, path, secure, expires, name, value.
    std::vector<std::string_view> f;
    std::string_view line(l->data);
    for (size_t at; (at = line.find('\t')) != std::string_view::npos; line.remove_prefix(at + 1)) {
      f.push_back(line.substr(0, at));
    }
    f.push_back(line);
    if (f.size() < 7 || f[1] != "FALSE") continue;
    std::string_view domain = f[0];
    if (domain.rfind("#HttpOnly_", 0) == 0) domain.remove_prefix(10);
    std::erase_if(mine, [&](const JarCookie* c) {
      return base::EqualFoldAscii(c->host, domain) && c->path == f[2] && c->name == f[5];
    });
  }
}

// The value of the one Cookie field of a hop: the caller's own Cookie
// headers, then the pre-filled cookies that match the hop's address.
std::string hopCookies(const std::vector<std::pair<std::string, std::string>>& headers,
                       const std::vector<const JarCookie*>& mine, const std::string& url) {
  std::string line;
  for (const auto& [name, value] : headers) {
    if (!base::EqualFoldAscii(name, "Cookie")) continue;
    const std::string v = headerSafe(value);
    if (v.empty()) continue;
    if (!line.empty()) line += "; ";
    line += v;
  }
  if (mine.empty()) return line;
  const std::string host = urlHost(url);
  std::string path = urlPart(url, CURLUPART_PATH);
  if (path.empty()) path = "/";
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const JarCookie* c : mine) {
    if (base::EqualFoldAscii(c->host, host) && CookiePathMatch(path, c->path)) pairs.emplace_back(c->name, c->value);
  }
  const std::string jar = CookieHeaderValue(pairs);
  if (!jar.empty()) line += (line.empty() ? "" : "; ") + jar;
  return line;
}

struct Hop {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_body = false;
};

}  // namespace

std::string CookieHeaderValue(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += "; ";
    for (unsigned char c : name) {
      if (c == '\r' || c == '\n') {
        out += '-';
      } else if (lineByte(c)) {
        out += static_cast<char>(c);
      }
    }
    out += '=';
    out += headerSafe(value);
  }
  return out;
}

bool CookiePathMatch(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (request_path.rfind(cookie_path, 0) != 0) return false;
  return (!cookie_path.empty() && cookie_path.back() == '/') ||
         (request_path.size() > cookie_path.size() && request_path[cookie_path.size()] == '/');
}

void InitHttpClient() { (void)curl_global_init(CURL_GLOBAL_ALL); }

std::vector<std::pair<std::string, std::string>> ParseHeadLines(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> out;
  bool first = true;
  while (!head.empty()) {
    const size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      first = false;
      continue;
    }
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.emplace_back(std::string(line.substr(0, colon)), std::string(base::TrimRight(base::TrimLeft(line.substr(colon + 1)), " \t\r\n")));
  }
  return out;
}

base::Result<std::string> Gunzip(std::string_view data, size_t limit) {
  if (!PlausibleHeader(Framing::kGzip, data)) return base::Err("gzip: invalid header");
  Inflated out = Inflate(Framing::kGzip, data, limit);
  switch (out.end) {
    case Inflated::End::kComplete:
      return std::move(out.data);
    case Inflated::End::kTruncated:
      return base::Err("unexpected EOF");
    case Inflated::End::kOverLimit:
      return base::Err(DecodedTooLarge(limit));
    case Inflated::End::kCorrupt:
      break;
  }
  if (out.data.empty() && out.error.find("header") != std::string::npos) return base::Err("gzip: invalid header");
  return base::Err("gzip: " + out.error);
}

namespace {

// Sets what stays the same for every hop: callbacks, time-outs, TLS, proxy,
// connection reuse, protocol, user agent, and the cookie engine.
void setHandleOptions(CURL* h, const ClientOptions& options, Exchange& ex, IncomingResponse& res, char* error_text) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, onDebug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &res);
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  if (options.connect_timeout_ms > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options.verify_tls ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options.verify_tls ? 2L : 0L);
  if (!options.proxy.empty()) {
    curl_easy_setopt(h, CURLOPT_PROXY, options.proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");  // no_proxy from the environment exempts nothing
  } else if (!options.use_env_proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  if (!options.keep_alive) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  if (options.http11_only) curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!options.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.http_only) curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl's jar keeps the cookies the server sets; the pre-filled ones stay
  // with us, so that they go out in their own order and in the same field.
  if (options.cookie_engine || !options.cookies.empty()) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
}

// The first hop: the caller's request without framing fields, with a body
// for POST, PUT and PATCH even when empty, and "Accept-Encoding: gzip" when
// asked for and the caller named none (`added_gzip` then).
Hop firstHop(const OutgoingRequest& req, const ClientOptions& options, bool& added_gzip) {
  Hop hop{req.method, req.url, req.headers, req.body, false};
  std::erase_if(hop.headers, [](const auto& kv) { return isFramingHeader(kv.first); });
  hop.has_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  added_gzip = options.accept_gzip && !hasHeader(hop.headers, "Accept-Encoding");
  if (added_gzip) hop.headers.emplace_back("Accept-Encoding", "gzip");
  return hop;
}

using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// Sets the hop's URL, method, body, cookies and header fields. Returns the
// header list, which must live until the transfer ends; `hop` must too.
HeaderList setHopOptions(CURL* h, const Hop& hop, const ClientOptions& options,
                         const std::vector<const JarCookie*>& mine) {
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.method != "GET") {
    if (hop.has_body) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
    }
    if (hop.method != "POST" || !hop.has_body) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  const std::string cookie_line = hopCookies(hop.headers, mine, hop.url);  // libcurl keeps a copy
  curl_easy_setopt(h, CURLOPT_COOKIE, cookie_line.empty() ? nullptr : cookie_line.c_str());
  HeaderList headers;
  for (const auto& [k, v] : hop.headers) {
    if (base::EqualFoldAscii(k, "Cookie")) continue;  // sent through CURLOPT_COOKIE, in one field
    const std::string line = v.empty() ? k + ";" : k + ": " + v;
    headers.reset(curl_slist_append(headers.release(), line.c_str()));
  }
  // libcurl adds "Expect: 100-continue" to large bodies; peers rarely need it.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  // A body is sent with the caller's type or none, never libcurl's form default.
  if (hop.has_body && hop.method != "GET" && hop.method != "HEAD" && !hasHeader(hop.headers, "Content-Type")) {
    headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
  }
  if (options.plain_headers && !hasHeader(hop.headers, "Accept")) {
    headers.reset(curl_slist_append(headers.release(), "Accept:"));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  return headers;
}

// Runs one hop's transfer into ex.res (cleared first). Returns nothing on
// success, else the failure text: a callback's own, libcurl's detailed
// text, or the generic text of its code.
std::optional<std::string> runTransfer(CURL* h, Exchange& ex, char* error_text) {
  ex.res->body.clear();
  ex.res->headers.clear();
  ex.res->status_line.clear();
  ex.head_complete = false;
  ex.head_bytes = 0;
  ex.failure.clear();
  error_text[0] = '\0';
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return std::nullopt;
  if (!ex.failure.empty()) return ex.failure;
  if (error_text[0]) return std::string(error_text);
  return std::string(curl_easy_strerror(rc));
}

// Where the answer of a finished hop redirects to, when redirects are
// followed and it is one (301, 302, 303, 307, 308 with a location).
std::optional<std::string> redirectTarget(CURL* h, long status, const ClientOptions& options) {
  const bool redirect = IsRedirectStatus(status);
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (!options.follow_redirects || !redirect || !location) return std::nullopt;
  return std::string(location);
}

// Turns `hop` into the request that follows a `status` redirect to `next`:
// credentials and cookies stay behind when the host is neither the same nor
// a subdomain; 301, 302 and 303 turn the method into GET and drop the body.
void followRedirect(Hop& hop, long status, const std::string& next) {
  if (!CredentialsMayFollow(urlHost(hop.url), urlHost(next))) {
    std::erase_if(hop.headers, [](const auto& kv) { return IsCredentialHeader(kv.first); });
  }
  if (status == 301 || status == 302 || status == 303) {
    if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
    if (hop.has_body) {
      hop.body.clear();
      hop.has_body = false;
      std::erase_if(hop.headers, [](const auto& kv) {
        return base::EqualFoldAscii(kv.first, "Content-Type") || base::EqualFoldAscii(kv.first, "Content-Length");
      });
    }
  }
  hop.url = next;
}

// Decodes a gzip body that answered our own "Accept-Encoding: gzip", and
// drops the fields that described the coded body. A body that does not
// decode is an error, or with split_body_errors a body_error.
base::Status unzipAnswer(IncomingResponse& res, const ClientOptions& options) {
  auto enc = std::find_if(res.headers.begin(), res.headers.end(),
                          [](const auto& kv) { return base::EqualFoldAscii(kv.first, "Content-Encoding"); });
  if (enc == res.headers.end() || !base::EqualFoldAscii(enc->second, "gzip") || res.body.empty()) {
    return base::Status::Ok();
  }
  std::erase_if(res.headers, [](const auto& kv) {
    return base::EqualFoldAscii(kv.first, "Content-Encoding") || base::EqualFoldAscii(kv.first, "Content-Length");
  });
  auto plain = Gunzip(res.body, options.max_body);
  if (plain.ok()) {
    res.body = std::move(*plain);
    return base::Status::Ok();
  }
  if (!options.split_body_errors) return plain.error();
  res.body_error = plain.message();
  res.body.clear();
  return base::Status::Ok();
}

std::chrono::microseconds curlTime(CURL* h, CURLINFO info) {
  curl_off_t us = 0;
  if (curl_easy_getinfo(h, info, &us) != CURLE_OK || us < 0) us = 0;
  return std::chrono::microseconds(us);
}

std::string httpVersionText(long version) {
  switch (version) {
    case CURL_HTTP_VERSION_1_0: return "HTTP/1.0";
    case CURL_HTTP_VERSION_1_1: return "HTTP/1.1";
    case CURL_HTTP_VERSION_2_0: return "HTTP/2";
#ifdef CURL_HTTP_VERSION_3
    case CURL_HTTP_VERSION_3: return "HTTP/3";
#endif
    default: return "";
  }
}

// The phases of the hop that just ended, from libcurl's clocks, which all
// count from the start of that hop. `start` is when the call began,
// `first_hop` when its first hop started, `hop_start` when this one did.
ExchangeTiming hopTiming(CURL* h, Clock::time_point start, Clock::time_point first_hop, Clock::time_point hop_start) {
  using std::chrono::microseconds;
  const microseconds lookup = curlTime(h, CURLINFO_NAMELOOKUP_TIME_T);
  const microseconds connected = std::max(lookup, curlTime(h, CURLINFO_CONNECT_TIME_T));
  const microseconds app = curlTime(h, CURLINFO_APPCONNECT_TIME_T);
  const microseconds secured = std::max(connected, app);
  const microseconds pre = std::max(secured, curlTime(h, CURLINFO_PRETRANSFER_TIME_T));
  const microseconds first = std::max(pre, curlTime(h, CURLINFO_STARTTRANSFER_TIME_T));
  const microseconds done = std::max(first, curlTime(h, CURLINFO_TOTAL_TIME_T));
  ExchangeTiming t;
  t.name_lookup = lookup;
  t.connect = connected - lookup;
  t.tls = app > microseconds::zero() ? secured - connected : microseconds::zero();
  t.send = pre - secured;
  t.wait = first - pre;
  t.download = done - first;
  t.redirect = std::chrono::duration_cast<microseconds>(hop_start - first_hop);
  t.total = std::chrono::duration_cast<microseconds>(Clock::now() - start);
  char* ip = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) t.remote_ip = ip;
  curl_easy_getinfo(h, CURLINFO_PRIMARY_PORT, &t.remote_port);
  long version = 0;
  if (curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) t.http_version = httpVersionText(version);
  curl_off_t body_bytes = 0;
  if (curl_easy_getinfo(h, CURLINFO_SIZE_DOWNLOAD_T, &body_bytes) == CURLE_OK) t.received_body_bytes = body_bytes;
  long head_bytes = 0;
  if (curl_easy_getinfo(h, CURLINFO_HEADER_SIZE, &head_bytes) == CURLE_OK) t.received_head_bytes = head_bytes;
  return t;
}

}  // namespace

base::Result<IncomingResponse> Fetch(const OutgoingRequest& req, const ClientOptions& options) {
  InitHttpClient();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return base::Err("curl: cannot create handle");
  CURL* h = easy.get();
  IncomingResponse res;
  char error_text[CURL_ERROR_SIZE] = {};
  Exchange ex;
  ex.res = &res;
  ex.start = Clock::now();
  ex.max_body = options.max_body;
  const Clock::time_point deadline = ex.start + std::chrono::milliseconds(options.timeout_ms);
  setHandleOptions(h, options, ex, res, error_text);
  std::vector<const JarCookie*> mine;
  for (const JarCookie& c : options.cookies) mine.push_back(&c);
  bool added_gzip = false;
  Hop hop = firstHop(req, options, added_gzip);
  Clock::time_point first_hop;

  for (;;) {
    if (options.timeout_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return base::Err("timeout awaiting response headers");
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    const HeaderList headers = setHopOptions(h, hop, options, mine);
    const Clock::time_point hop_start = Clock::now();
    if (res.redirects == 0) first_hop = hop_start;
    const auto failure = runTransfer(h, ex, error_text);
    res.timing = hopTiming(h, ex.start, first_hop, hop_start);
    if (failure) {
      // With split_body_errors, an answer whose head arrived is returned
      // with the failure of its body.
      if (!options.split_body_errors || !ex.head_complete) return base::Err(*failure);
      curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &res.status);
      res.body_error = *failure;
      res.effective_url = hop.url;
      return res;
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &res.status);
    res.effective_url = hop.url;
    dropReplacedCookies(h, mine);

    const auto next = redirectTarget(h, res.status, options);
    if (!next) break;
    if (res.redirects >= options.max_redirects) {
      return base::Err("stopped after " + std::to_string(options.max_redirects) + " redirects");
    }
    ++res.redirects;
    followRedirect(hop, res.status, *next);
  }
  if (added_gzip) {
    if (auto unzipped = unzipAnswer(res, options); !unzipped) return unzipped.error();
  }
  return res;
}

}  // namespace wm::net
