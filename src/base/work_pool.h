// WorkPool: threads for work that may block (outgoing HTTP, disk, fsync), so
// that the I/O threads never wait. The pool grows on demand up to a maximum,
// so that many slow jobs (for example requests to slow targets) do not queue
// behind each other; idle threads beyond the minimum exit after a while.
// Post() may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace wm::base {

class WorkPool {
 public:
  WorkPool(size_t min_threads, size_t max_threads);
  ~WorkPool();  // finishes queued jobs, then joins
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job`; it runs on a pool thread. Jobs must not throw.
  void Post(std::function<void()> job);

  // The process-wide pool for blocking work.
  static WorkPool& Shared();

 private:
  void spawnLocked();
  void workerLoop();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable exited_cv_;
  std::deque<std::function<void()>> jobs_;
  size_t min_threads_;
  size_t max_threads_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace wm::base
