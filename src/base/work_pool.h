// WorkPool: threads for work that may block (outgoing HTTP, disk, fsync), so
// that the I/O threads never wait. A fixed, generous number of threads, so that
// many slow jobs (for example requests to slow targets) run side by side
// instead of queueing. The threads start with the first job, so that an idle
// program holds none. Post() and Executor() may be called from any thread.
#pragma once

#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace wm::base {

// Threads of the program's pool: many slow jobs (requests to slow targets)
// run side by side.
inline constexpr size_t kProgramPoolThreads = 256;

class WorkPool {
 public:
  explicit WorkPool(size_t threads);
  ~WorkPool();  // finishes queued jobs, then joins
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues `job`; it runs on a pool thread. A job that throws is reported on
  // the console and ends there; the pool goes on.
  void Post(std::function<void()> job);

  // Executor for asio operations (co_spawn) that should run on the pool.
  boost::asio::thread_pool::executor_type Executor() { return started().get_executor(); }

 private:
  // The pool, its threads started on the first call.
  boost::asio::thread_pool& started();

  const size_t threads_;
  std::once_flag start_;
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace wm::base
