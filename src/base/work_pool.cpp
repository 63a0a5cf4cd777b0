#include "base/work_pool.h"

#include <boost/asio/post.hpp>

#include "base/task_guard.h"

namespace wm::base {

WorkPool::WorkPool(size_t threads) : threads_(threads < 1 ? 1 : threads) {}

WorkPool::~WorkPool() {
  if (pool_) pool_->join();
}

boost::asio::thread_pool& WorkPool::started() {
  std::call_once(start_, [this] { pool_ = std::make_unique<boost::asio::thread_pool>(threads_); });
  return *pool_;
}

void WorkPool::Post(std::function<void()> job) {
  boost::asio::post(started(), [job = std::move(job)] { RunGuarded("work pool job", job); });
}

}  // namespace wm::base
