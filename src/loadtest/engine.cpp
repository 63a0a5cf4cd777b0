#include "loadtest/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "loadtest/event_loop.h"
#include "loadtest/guarded.h"

namespace wm::loadtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMaxLoops = 16;

// Once a second after `start` until stopped: calls `tick` with the number of
// whole seconds elapsed, then sends the finished count into the pipe.
class Ticker {
 public:
  Ticker(ProgressPipe& pipe, Clock::time_point start, std::function<void(int64_t)> tick,
         std::function<int64_t()> count, std::ostream& console)
      : pipe_(pipe),
        start_(start),
        tick_(std::move(tick)),
        count_(std::move(count)),
        thread_([this, &console] { RunGuarded(console, "ticker", [this] { loop(); }); }) {}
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
    for (int64_t k = 1;; ++k) {
      if (cv_.wait_until(lock, start_ + std::chrono::seconds(k), [this] { return done_; })) return;
      lock.unlock();
      tick_(k);
      const bool sent = pipe_.Send(count_());
      lock.lock();
      if (!sent) return;
    }
  }

  ProgressPipe& pipe_;
  Clock::time_point start_;
  std::function<void(int64_t)> tick_;
  std::function<int64_t()> count_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

const char* FailKindName(FailKind kind) {
  switch (kind) {
    case FailKind::kRefused:
      return "connection refused";
    case FailKind::kTimeout:
      return "time-out";
    case FailKind::kReset:
      return "reset";
    case FailKind::kTls:
      return "TLS";
    case FailKind::kMalformed:
      return "malformed answer";
    case FailKind::kCutShort:
      return "body cut short";
    case FailKind::kOther:
      break;
  }
  return "other";
}

int LoopsFor(int64_t workers) {
  const int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(std::max<int64_t>(1, std::min({workers, cores, kMaxLoops})));
}

ReqParam& ReqParam::Run() { return Run(std::cout); }

ReqParam& ReqParam::Run(std::ostream& console, const std::function<bool()>& stop) {
  net::InitHttpClient();
  bodyChan.clear();
  Result = std::make_shared<HttpResult>();
  Seconds = std::make_shared<SecondSeries>();

  http::RequestParts parts{Url, Method, Param, Cookie, Header, Cy, Ct};
  auto built = http::HandleRequest(parts, console);
  if (!built.ok()) {
    console << built.message() << " error" << std::endl;
    return *this;
  }
  const bool timed = Mode.duration > 0;
  const bool paced = Mode.rate > 0;
  if (C <= 0 || (!timed && N <= 0)) return *this;
  if (!http::CheckSendable(*built).empty()) {
    // A head no server could read (a header name with a blank, a value with
    // a control character) is refused by the client: every request fails.
    Result->Fail = timed ? 0 : N;
    Result->Fails[static_cast<size_t>(FailKind::kOther)] = Result->Fail;
    return *this;
  }

  // Exactly N requests: each of min(C, N) workers sends one, and the rest
  // are shared (see LoopPace::shared). With a duration every one of the C
  // workers sends until it is over; with a rate the C workers share the
  // schedule.
  const int64_t workers = timed || paced ? C : std::min(C, N);
  const int loops = LoopsFor(workers);
  std::vector<std::vector<int64_t>> counts(loops);
  for (int64_t i = 0; i < workers; ++i) {
    counts[i % loops].push_back(timed || paced ? std::numeric_limits<int64_t>::max() : 1);
  }
  struct alignas(64) SharedCount {
    std::atomic<int64_t> left;
  } shared{timed || paced ? 0 : N - workers};

  SendPlan plan(*built, Mode.keep_alive);
  BodyBudget budget(kKeptBodyBytes);
  const BodyRule rule{IsDis, IsDis == 2 ? C : 0, &budget};
  const auto start = Clock::now();
  LoopPace pace;
  pace.start = start;
  if (timed) {
    pace.deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(Mode.duration));
  }
  pace.keep_alive = Mode.keep_alive;
  pace.shared = &shared.left;
  pace.rate = Mode.rate;
  pace.loops = loops;
  std::vector<std::unique_ptr<EventLoop>> event_loops;
  for (int i = 0; i < loops; ++i) {
    pace.index = i;
    pace.scheduled = paced && !timed ? N / loops + (i < N % loops ? 1 : 0) : 0;
    event_loops.push_back(std::make_unique<EventLoop>(plan, std::move(counts[i]), rule, pace));
  }
  // A run small enough keeps its request times exact (all loops together
  // stay within the limit, so their merge does too); a larger one uses only
  // the fixed histograms, one per loop.
  const size_t exact =
      !timed && N <= static_cast<int64_t>(Latencies::kDefaultExactLimit) ? Latencies::kDefaultExactLimit : 0;
  for (auto& l : event_loops) l->samples = Latencies(exact);

  // The seconds of the run, gathered from every loop once each is over.
  int64_t next_second = 0;
  const auto collect_until = [&event_loops, &next_second, this](int64_t end) {
    for (; next_second < end; ++next_second) {
      SecondSum sum;
      for (auto& l : event_loops) l->seconds.AddTo(next_second, sum);
      Seconds->Append(sum.Finish(next_second));
    }
  };

  // Set when a loop cannot start or ends by an exception: the others stop too.
  std::atomic<bool> broken{false};
  const auto halted = [&stop, &broken] { return broken.load(std::memory_order_relaxed) || (stop && stop()); };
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
      ticker.emplace(*Pipe, start, collect_until, [&event_loops] {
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
  collect_until(static_cast<int64_t>(std::ceil(r.SumT)));

  std::vector<KeptBody> kept;
  std::vector<int64_t> codes(1000);
  for (auto& l : event_loops) {
    r.Success += l->counters.success.load();
    r.Fail += l->counters.fail.load();
    r.BodySize += l->body_size;
    r.Cut += l->cut_bodies;
    r.Ret.Merge(l->samples);
    r.Connections += l->connections;
    for (size_t k = 0; k < kFailKinds; ++k) r.Fails[k] += l->fails[k];
    for (size_t c = 0; c < l->codes.size(); ++c) codes[c] += l->codes[c];
    for (auto& b : l->bodies) kept.push_back(std::move(b));
    std::vector<KeptBody>().swap(l->bodies);
  }
  for (size_t c = 0; c < codes.size(); ++c) {
    if (codes[c]) r.Codes.emplace_back(static_cast<int>(c), codes[c]);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const KeptBody& a, const KeptBody& b) { return a.finished_ns < b.finished_ns; });
  if (IsDis == 2 && static_cast<int64_t>(kept.size()) > C) kept.resize(static_cast<size_t>(C));
  bodyChan.reserve(kept.size());
  for (auto& b : kept) bodyChan.push_back(std::move(b.text));
  return *this;
}

}  // namespace wm::loadtest
