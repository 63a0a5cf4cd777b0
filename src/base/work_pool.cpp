#include "base/work_pool.h"

#include <chrono>
#include <thread>

namespace wm::base {

WorkPool::WorkPool(size_t min_threads, size_t max_threads)
    : min_threads_(min_threads), max_threads_(max_threads < 1 ? 1 : max_threads) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < min_threads_; ++i) spawnLocked();
}

WorkPool::~WorkPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  cv_.notify_all();
  exited_cv_.wait(lock, [&] { return threads_ == 0; });
}

WorkPool& WorkPool::Shared() {
  // Never destroyed: detached jobs may still run while the process exits.
  static WorkPool* pool = new WorkPool(4, 1024);
  return *pool;
}

void WorkPool::Post(std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ < jobs_.size() && threads_ < max_threads_) spawnLocked();
  cv_.notify_one();
}

void WorkPool::spawnLocked() {
  ++threads_;
  std::thread([this] { workerLoop(); }).detach();
}

void WorkPool::workerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    const bool woke = cv_.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) {
      if (stopping_ || (!woke && threads_ > min_threads_)) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  --threads_;
  exited_cv_.notify_all();
}

}  // namespace wm::base
