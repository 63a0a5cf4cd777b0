#include "net/http_client.h"

#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <memory>
#include <mutex>

#include "base/ascii.h"

namespace wm::net {
namespace {

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string_view trimSpace(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return v;
}

// State shared with the callbacks during one hop.
struct Exchange {
  IncomingResponse* res = nullptr;
  Clock::time_point start;
  bool head_complete = false;  // a final (non-1xx) head has been read in this hop
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
  static_cast<Exchange*>(user)->res->body.append(data, size * n);
  return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  IncomingResponse* res = ex->res;
  std::string_view line(data, size * n);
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
    res->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1))));
  }
  return size * n;
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* res = static_cast<IncomingResponse*>(user);
  res->sent_headers.assign(data, size);
  if (res->first_sent_headers.empty()) res->first_sent_headers = res->sent_headers;
  return 0;
}

bool hasHeader(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return base::EqualFoldAscii(h.first, name); });
}

std::string urlHost(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return {};
  std::string out(host);
  curl_free(host);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// True when credentials meant for `from` may travel on to `to`.
bool sameOrSubdomain(const std::string& from, const std::string& to) {
  if (from == to) return true;
  return to.size() > from.size() && to.compare(to.size() - from.size(), from.size(), from) == 0 &&
         to[to.size() - from.size() - 1] == '.';
}

struct Hop {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool has_body = false;
};

}  // namespace

void InitHttpClient() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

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
    out.emplace_back(std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1))));
  }
  return out;
}

base::Result<std::string> Gunzip(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return base::Err("gzip: cannot start decoder");
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  const bool header_bad = rc == Z_DATA_ERROR && zs.total_out == 0 && zs.msg &&
                          std::string_view(zs.msg).find("header") != std::string_view::npos;
  const std::string msg = zs.msg ? zs.msg : "";
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) return out;
  if (header_bad) return base::Err("gzip: invalid header");
  if (rc == Z_BUF_ERROR || rc == Z_OK) return base::Err("unexpected EOF");
  return base::Err("gzip: " + msg);
}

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
  const Clock::time_point deadline = ex.start + std::chrono::milliseconds(options.timeout_ms);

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
  if (options.cookie_engine || !options.cookies.empty()) curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  for (const JarCookie& c : options.cookies) {
    // Netscape cookie-file line: host-only (FALSE), not secure, session (expiry 0).
    const std::string line = c.host + "\tFALSE\t" + c.path + "\tFALSE\t0\t" + c.name + "\t" + c.value;
    curl_easy_setopt(h, CURLOPT_COOKIELIST, line.c_str());
  }

  Hop hop{req.method, req.url, req.headers, req.body, false};
  hop.has_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
  bool added_gzip = false;
  if (options.accept_gzip && !hasHeader(hop.headers, "Accept-Encoding")) {
    hop.headers.emplace_back("Accept-Encoding", "gzip");
    added_gzip = true;
  }

  for (;;) {
    long hop_timeout = 0;
    if (options.timeout_ms > 0) {
      hop_timeout = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
      if (hop_timeout <= 0) return base::Err("timeout awaiting response headers");
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, hop_timeout);
    }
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
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [k, v] : hop.headers) {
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

    res.body.clear();
    res.headers.clear();
    res.status_line.clear();
    ex.head_complete = false;
    error_text[0] = '\0';
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(rc));
      if (options.split_body_errors && ex.head_complete) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &res.status);
        res.body_error = std::move(text);
        res.effective_url = hop.url;
        return res;
      }
      return base::Err(std::move(text));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &res.status);
    res.effective_url = hop.url;

    const long s = res.status;
    const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (!options.follow_redirects || !redirect || !location) break;
    if (res.redirects >= options.max_redirects) {
      return base::Err("stopped after " + std::to_string(options.max_redirects) + " redirects");
    }
    ++res.redirects;
    const std::string next(location);
    const std::string from_host = urlHost(hop.url), to_host = urlHost(next);
    if (!sameOrSubdomain(from_host, to_host)) {
      std::erase_if(hop.headers, [](const auto& kv) {
        return base::EqualFoldAscii(kv.first, "Authorization") || base::EqualFoldAscii(kv.first, "Www-Authenticate") ||
               base::EqualFoldAscii(kv.first, "Cookie") || base::EqualFoldAscii(kv.first, "Cookie2");
      });
    }
    if (s == 301 || s == 302 || s == 303) {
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

  if (added_gzip) {
    auto enc = std::find_if(res.headers.begin(), res.headers.end(),
                            [](const auto& kv) { return base::EqualFoldAscii(kv.first, "Content-Encoding"); });
    if (enc != res.headers.end() && base::EqualFoldAscii(enc->second, "gzip") && !res.body.empty()) {
      std::erase_if(res.headers, [](const auto& kv) {
        return base::EqualFoldAscii(kv.first, "Content-Encoding") || base::EqualFoldAscii(kv.first, "Content-Length");
      });
      auto plain = Gunzip(res.body);
      if (!plain.ok()) {
        if (!options.split_body_errors) return plain.error();
        res.body_error = plain.message();
        res.body.clear();
      } else {
        res.body = std::move(*plain);
      }
    }
  }
  return res;
}

}  // namespace wm::net
