#include "loadtest/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "loadtest/event_loop.h"
#include "loadtest/guarded.h"

namespace wm::loadtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMaxLoops = 16;

// Sends the finished count into the pipe once a second until stopped.
class Ticker {
 public:
  Ticker(ProgressPipe& pipe, std::function<int64_t()> count, std::ostream& console)
      : pipe_(pipe), count_(std::move(count)), thread_([this, &console] { RunGuarded(console, "ticker", [this] { loop(); }); }) {}
  ~Ticker() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    pipe_.StopSending();
    thread_.join();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (cv_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
      lock.unlock();
      const bool sent = pipe_.Send(count_());
      lock.lock();
      if (!sent) return;
    }
  }

  ProgressPipe& pipe_;
  std::function<int64_t()> count_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

int LoopsFor(int64_t workers) {
  const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::max<int64_t>(1, std::min({workers, cores, kMaxLoops})));
}

ReqParam& ReqParam::Run() { return Run(std::cout); }

ReqParam& ReqParam::Run(std::ostream& console, const std::function<bool()>& stop) {
  net::InitHttpClient();
  bodyChan.clear();
  Result = std::make_shared<HttpResult>();

  http::RequestParts parts{Url, Method, Param, Cookie, Header, Cy, Ct};
  auto built = http::HandleRequest(parts, console);
  if (!built.ok()) {
    console << built.message() << " error" << std::endl;
    return *this;
  }
  if (N <= 0 || C <= 0) return *this;
  if (!http::CheckSendable(*built).empty()) {
    // A head no server could read (a header name with a blank, a value with
    // a control character) is refused by the client: every request fails.
    Result->Fail = N;
    return *this;
  }

  // Exactly N requests: min(C, N) workers, the remainder spread over the first.
  const int64_t workers = std::min(C, N);
  const int loops = LoopsFor(workers);
  std::vector<std::vector<int64_t>> counts(loops);
  for (int64_t i = 0; i < workers; ++i) counts[i % loops].push_back(N / workers + (i < N % workers ? 1 : 0));

  SendPlan plan(*built);
  BodyBudget budget(kKeptBodyBytes);
  const BodyRule rule{IsDis, IsDis == 2 ? C : 0, &budget};
  std::vector<std::unique_ptr<EventLoop>> event_loops;
  for (auto& c : counts) event_loops.push_back(std::make_unique<EventLoop>(plan, std::move(c), rule));
  // A run small enough keeps its request times exact (all loops together
  // stay within the limit, so their merge does too); a larger one uses only
  // the fixed histograms, one per loop.
  const size_t exact = N <= static_cast<int64_t>(Latencies::kDefaultExactLimit) ? Latencies::kDefaultExactLimit : 0;
  for (auto& l : event_loops) l->samples = Latencies(exact);

  // Set when a loop cannot start or ends by an exception: the others stop too.
  std::atomic<bool> broken{false};
  const auto halted = [&stop, &broken] { return broken.load(std::memory_order_relaxed) || (stop && stop()); };
  const auto start = Clock::now();
  {
    std::vector<std::thread> threads;
    RunGuarded(console, "start", [&] {
      for (auto& l : event_loops) {
        threads.emplace_back([&l, &halted, &broken, &console] {
          if (!RunGuarded(console, "event loop", [&] { l->Drive(halted); })) broken = true;
        });
      }
    });
    if (threads.size() < event_loops.size()) broken = true;
    std::optional<Ticker> ticker;
    RunGuarded(console, "ticker", [&] {
      ticker.emplace(*Pipe, [&event_loops] {
        int64_t sum = 0;
        for (auto& l : event_loops) {
          sum += l->counters.success.load(std::memory_order_relaxed) + l->counters.fail.load(std::memory_order_relaxed);
        }
        return sum;
      }, console);
    });
    for (auto& t : threads) t.join();
  }
  HttpResult& r = *Result;
  r.SumT = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<KeptBody> kept;
  for (auto& l : event_loops) {
    r.Success += l->counters.success.load();
    r.Fail += l->counters.fail.load();
    r.BodySize += l->body_size;
    r.Cut += l->cut_bodies;
    r.Ret.Merge(l->samples);
    for (auto& b : l->bodies) kept.push_back(std::move(b));
    std::vector<KeptBody>().swap(l->bodies);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const KeptBody& a, const KeptBody& b) { return a.finished_ns < b.finished_ns; });
  if (IsDis == 2 && static_cast<int64_t>(kept.size()) > C) kept.resize(static_cast<size_t>(C));
  bodyChan.reserve(kept.size());
  for (auto& b : kept) bodyChan.push_back(std::move(b.text));
  return *this;
}

}  // namespace wm::loadtest
