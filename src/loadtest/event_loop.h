// EventLoop: one thread's share of a load-test run. It owns a set of workers;
// each worker sends its count of requests one after another (a new connection
// each time unless keep-alive is on), or until the run's deadline, or, with a
// rate, takes the loop's share of the scheduled requests as they fall due.
// Plain-http hops go through the loop's own non-blocking client on an epoll
// set (a few system calls a request); https and other hops go through a
// libcurl multi handle whose wait also watches the epoll set. Counters,
// samples, bodies, failure kinds and status codes are the loop's own; only
// the two progress counters and the per-second slots are atomics (written by
// the loop alone, read by the ticker), and the bytes of kept bodies come from
// the run's shared BodyBudget.
//
// Internal to the engine: an EventLoop is driven by exactly one thread.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "loadtest/body_keeper.h"
#include "loadtest/engine.h"
#include "loadtest/latencies.h"
#include "loadtest/per_second.h"
#include "loadtest/send_plan.h"
#include "net/curl_handles.h"

namespace wm::loadtest {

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
  int64_t limit = 0;              // with is_dis 2: bodies kept per loop at most
  BodyBudget* budget = nullptr;   // the run's allowance for kept bodies
};

// How a loop paces its workers.
struct LoopPace {
  std::chrono::steady_clock::time_point start;                   // the run's start
  std::optional<std::chrono::steady_clock::time_point> deadline;  // no request starts after it
  bool keep_alive = false;
  double rate = 0;        // the run's requests per second; 0: workers go back to back
  int index = 0;          // with a rate: this loop takes scheduled requests index, index + loops, ...
  int loops = 1;
  int64_t scheduled = 0;  // with a rate: how many it takes (unbounded with a deadline)
  // Requests of the run not yet given to a worker: a worker whose own count
  // is done takes one more while any is left (shared by every loop).
  std::atomic<int64_t>* shared = nullptr;
};

class EventLoop {
 public:
  // `counts`: one entry per worker, the requests it sends at least (each
  // >= 1; with a deadline or a rate only the number of entries matters).
  EventLoop(const SendPlan& plan, std::vector<int64_t> counts, BodyRule rule, LoopPace pace);
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs until every worker is done or `stop` returns true. Call once.
  void Drive(const std::function<bool()>& stop);

  LoopCounters counters;
  int64_t body_size = 0;
  int64_t cut_bodies = 0;  // bodies cut at the decoded-size limit
  Latencies samples;
  std::vector<KeptBody> bodies;
  std::array<int64_t, kFailKinds> fails{};
  std::vector<int64_t> codes = std::vector<int64_t>(1000);  // answers per status code
  int64_t connections = 0;
  SecondSlots seconds;

 private:
  struct Worker;
  struct Addresses;
  // Starts `w`'s next request, timed from its `scheduled` start, or from
  // now when it has none.
  void begin(Worker& w, std::optional<std::chrono::steady_clock::time_point> scheduled);
  // With a rate: starts the requests that are due while workers are free.
  void dispatchDue(std::chrono::steady_clock::time_point now);
  bool scheduleLeft() const;
  std::chrono::steady_clock::time_point dueTime(int64_t k) const;
  // Starts hop `url` of `w`'s request through the own client or libcurl.
  void startHop(Worker& w, const std::string& url, bool keep_method);
  void configureCurlHop(Worker& w, const std::string& url, bool keep_method, bool credentials);
  void finishCurl(Worker& w, CURLcode result);
  // Plain-http hops.
  bool startPlain(Worker& w, const PlainTarget& target);
  bool sendOn(Worker& w);
  bool connectNext(Worker& w);
  void onSocket(Worker& w, uint32_t events);
  void closeSocket(Worker& w);
  // Closes an answered connection the server does not reuse, or holds it
  // until the server's close arrives.
  void retire(Worker& w);
  // Closes every held connection; false when none was held.
  bool dropHeld();
  // Epoll data of a worker's socket `fd`: the descriptor and the worker's index.
  static uint64_t tagOf(const Worker& w, int fd);
  void finishPlain(Worker& w, bool ok, FailKind kind = FailKind::kOther);
  std::shared_ptr<const Addresses> resolve(const PlainTarget& target);
  void expireSlowHops();
  // A hop answered `code` (with `location` when it redirects): follows the
  // redirect or ends the request.
  void answered(Worker& w, long code, const std::string& location);
  // The request ended with an answer, or failed: counts it and lets the
  // worker go on.
  void done(Worker& w, long code, int64_t bytes);
  void failed(Worker& w, FailKind kind);
  void next(Worker& w);
  // Gives `w` one more request from the shared count; false when none is left.
  bool takeShared(Worker& w);
  int64_t secondOf(std::chrono::steady_clock::time_point t) const;
  bool keepBodyNow() const;
  static size_t onData(char* data, size_t size, size_t n, void* user);
  static size_t onHeader(char* data, size_t size, size_t n, void* user);

  const SendPlan& plan_;
  BodyRule rule_;
  LoopPace pace_;
  int64_t sched_next_ = 0;   // with a rate: the loop's next scheduled request
  std::vector<Worker*> idle_;  // with a rate: workers waiting for a due request
  net::CurlMulti multi_;
  base::UniqueFd epoll_fd_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<Worker*> ready_;  // workers whose next request is due (owned by workers_)
  int64_t active_ = 0;
  int64_t curl_active_ = 0;
  std::unordered_map<std::string, std::pair<std::chrono::steady_clock::time_point, std::shared_ptr<const Addresses>>>
      resolved_;
  std::unique_ptr<char[]> read_buffer_;
};

}  // namespace wm::loadtest
