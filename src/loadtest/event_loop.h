// EventLoop: one thread's share of a load-test run. It owns a libcurl multi
// handle and a set of workers; each worker sends its count of requests one
// after another, a new connection each time. Counters, samples and bodies are
// the loop's own; only the two progress counters are atomics (written by the
// loop alone, read by the ticker).
//
// Internal to the engine: SendPlan is built once per run and read by every
// loop; an EventLoop is driven by exactly one thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "loadtest/engine.h"
#include "net/http_client.h"

namespace wm::loadtest {

// The request every worker sends, prepared for libcurl. Read-only while the
// run lasts; owns its header lists.
class SendPlan {
 public:
  explicit SendPlan(const net::OutgoingRequest& req);
  ~SendPlan();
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
  curl_slist* headers(bool with_credentials) const { return with_credentials ? headers_ : headers_plain_; }

 private:
  std::string url_;
  std::string method_;
  std::string body_;
  bool has_body_ = false;
  bool accept_gzip_ = true;
  std::string host_;
  curl_slist* headers_ = nullptr;
  curl_slist* headers_plain_ = nullptr;
};

// Host name of an absolute http(s) URL, lower-cased; empty when it has none.
std::string UrlHost(const std::string& url);

// True when credentials sent to `initial` may follow a redirect to `dest`:
// the same host or one below it.
bool SameOrSubdomain(const std::string& dest, const std::string& initial);

struct alignas(64) LoopCounters {
  std::atomic<int64_t> success{0};
  std::atomic<int64_t> fail{0};
};

struct KeptBody {
  int64_t finished_ns;  // steady clock, for ordering across loops
  std::string text;
};

struct BodyRule {
  int64_t is_dis = 0;
  int64_t limit = 0;  // with is_dis 2: bodies kept per loop at most
};

class EventLoop {
 public:
  // `counts`: one entry per worker, the requests it sends (each >= 1).
  EventLoop(const SendPlan& plan, std::vector<int64_t> counts, BodyRule rule);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs until every worker is done or `stop` returns true. Call once.
  void Drive(const std::function<bool()>& stop);

  LoopCounters counters;
  int64_t body_size = 0;
  std::vector<Ret> samples;
  std::vector<KeptBody> bodies;

 private:
  struct Worker;
  void start(Worker& w);
  void configureHop(Worker& w, const std::string& url, bool keep_method);
  void finish(Worker& w, CURLcode result);
  bool keepBodyNow() const;
  static size_t onData(char* data, size_t size, size_t n, void* user);

  const SendPlan& plan_;
  BodyRule rule_;
  CURLM* multi_ = nullptr;
  std::vector<Worker*> workers_;
  int64_t active_ = 0;
};

}  // namespace wm::loadtest
