#include "base/work_pool.h"

#include <boost/asio/post.hpp>

#include "base/task_guard.h"

namespace wm::base {

WorkPool::WorkPool(size_t threads) : pool_(threads < 1 ? 1 : threads) {}

WorkPool::~WorkPool() { pool_.join(); }

void WorkPool::Post(std::function<void()> job) {
  boost::asio::post(pool_, [job = std::move(job)] { RunGuarded("work pool job", job); });
}

}  // namespace wm::base
