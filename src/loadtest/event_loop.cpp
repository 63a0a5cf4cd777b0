#include "loadtest/event_loop.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace wm::loadtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kRequestLimitMs = 5000;
constexpr int kMaxRedirects = 10;
constexpr char kUserAgent[] = "Wickmere-loadtest/2.0";

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool isCredential(std::string_view name) {
  return equalFold(name, "Cookie") || equalFold(name, "Cookie2") || equalFold(name, "Authorization") ||
         equalFold(name, "Www-Authenticate");
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

std::string UrlHost(const std::string& url) {
  std::string out;
  CURLU* u = curl_url();
  if (!u) return out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
      out = host;
      curl_free(host);
    }
  }
  curl_url_cleanup(u);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

bool SameOrSubdomain(const std::string& dest, const std::string& initial) {
  if (dest == initial) return true;
  if (dest.size() <= initial.size() || initial.empty()) return false;
  return dest.compare(dest.size() - initial.size(), initial.size(), initial) == 0 &&
         dest[dest.size() - initial.size() - 1] == '.';
}

SendPlan::SendPlan(const net::OutgoingRequest& req) : url_(req.url), method_(req.method), body_(req.body) {
  // Methods other than GET and HEAD carry the parameter text; an empty one is
  // still declared (Content-Length: 0) for the methods that expect a body.
  has_body_ = method_ != "GET" && method_ != "HEAD" &&
              (!body_.empty() || method_ == "POST" || method_ == "PUT" || method_ == "PATCH");
  bool has_connection = false, has_accept = false, has_type = false;
  auto append = [](curl_slist*& list, const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : req.headers) {
    if (equalFold(name, "Connection")) has_connection = true;
    if (equalFold(name, "Accept")) has_accept = true;
    if (equalFold(name, "Content-Type")) has_type = true;
    if (equalFold(name, "Accept-Encoding")) accept_gzip_ = false;
    // "Name;" is libcurl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    append(headers_, line);
    if (!isCredential(name)) append(headers_plain_, line);
  }
  std::vector<std::string> extra;
  if (!has_connection) extra.emplace_back("Connection: close");
  if (!has_accept) extra.emplace_back("Accept:");          // libcurl would add "*/*"
  if (!has_type) extra.emplace_back("Content-Type:");      // and a form type for bodies
  extra.emplace_back("Expect:");                           // no 100-continue round trip
  for (const auto& line : extra) {
    append(headers_, line);
    append(headers_plain_, line);
  }
  host_ = UrlHost(url_);
}

SendPlan::~SendPlan() {
  curl_slist_free_all(headers_);
  curl_slist_free_all(headers_plain_);
}

struct EventLoop::Worker {
  EventLoop* loop = nullptr;
  CURL* easy = nullptr;
  int64_t remaining = 0;
  Clock::time_point started;
  int hops = 0;
  bool keep_body = false;
  std::string body;
  int64_t bytes = 0;
};

EventLoop::EventLoop(const SendPlan& plan, std::vector<int64_t> counts, BodyRule rule)
    : plan_(plan), rule_(rule), multi_(curl_multi_init()) {
  curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 0L);
  workers_.reserve(counts.size());
  for (int64_t count : counts) {
    auto* w = new Worker;
    w->loop = this;
    w->remaining = count;
    w->easy = curl_easy_init();
    CURL* e = w->easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, w);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by finish()
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EventLoop::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, w);
    if (plan_.accept_gzip()) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    workers_.push_back(w);
  }
}

EventLoop::~EventLoop() {
  for (Worker* w : workers_) {
    curl_multi_remove_handle(multi_, w->easy);
    curl_easy_cleanup(w->easy);
    delete w;
  }
  curl_multi_cleanup(multi_);
}

size_t EventLoop::onData(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<Worker*>(user);
  const size_t len = size * n;
  w->bytes += static_cast<int64_t>(len);
  if (w->keep_body) w->body.append(data, len);
  return len;
}

bool EventLoop::keepBodyNow() const {
  if (rule_.is_dis == 3) return true;
  if (rule_.is_dis == 2) return static_cast<int64_t>(bodies.size()) < rule_.limit;
  return false;
}

void EventLoop::configureHop(Worker& w, const std::string& url, bool keep_method) {
  CURL* e = w.easy;
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  // CURLOPT_CUSTOMREQUEST keeps the pointer: it must be the plan's own text.
  const std::string& method = plan_.method();
  if (keep_method && method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (keep_method && plan_.has_body()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, plan_.body().data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan_.body().size()));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (keep_method && method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const bool credentials = w.hops == 0 || SameOrSubdomain(UrlHost(url), plan_.host());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, plan_.headers(credentials));
  const long used =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.started).count());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, kRequestLimitMs - used));
  w.body.clear();
  w.bytes = 0;
}

void EventLoop::start(Worker& w) {
  --w.remaining;
  w.started = Clock::now();
  w.hops = 0;
  w.keep_body = keepBodyNow();
  configureHop(w, plan_.url(), true);
  curl_multi_add_handle(multi_, w.easy);
}

void EventLoop::finish(Worker& w, CURLcode result) {
  curl_multi_remove_handle(multi_, w.easy);
  long code = 0;
  bool failed_transport = result != CURLE_OK;
  if (!failed_transport) {
    curl_easy_getinfo(w.easy, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    if (isRedirect(code) && curl_easy_getinfo(w.easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      if (w.hops >= kMaxRedirects || Clock::now() - w.started >= std::chrono::milliseconds(kRequestLimitMs)) {
        failed_transport = true;
      } else {
        ++w.hops;
        // 307 and 308 repeat the request; the others turn it into a GET
        // without body (HEAD stays HEAD).
        const bool keep = code == 307 || code == 308 || plan_.method() == "HEAD";
        const std::string next = location;
        configureHop(w, next, keep);
        curl_multi_add_handle(multi_, w.easy);
        return;
      }
    }
  }
  if (failed_transport) {
    counters.fail.store(counters.fail.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    auto& counter = (code >= 200 && code <= 299) ? counters.success : counters.fail;
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    body_size += w.bytes;
    const auto now = Clock::now();
    samples.push_back(Ret{code, std::chrono::duration<double>(now - w.started).count()});
    if (w.keep_body && keepBodyNow()) {
      bodies.push_back(KeptBody{std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                                std::move(w.body)});
    }
  }
  w.body = std::string();
  if (w.remaining > 0) {
    start(w);
  } else {
    --active_;
  }
}

void EventLoop::Drive(const std::function<bool()>& stop) {
  for (Worker* w : workers_) {
    if (w->remaining > 0) {
      ++active_;
      start(*w);
    }
  }
  auto next_check = Clock::now();
  while (active_ > 0) {
    if (stop && Clock::now() >= next_check) {
      if (stop()) break;
      next_check = Clock::now() + std::chrono::milliseconds(100);
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Worker* w = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &w);
      finish(*w, msg->data.result);
    }
    if (active_ == 0) break;
    curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
  }
}

}  // namespace wm::loadtest
