#include "base/work_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace wm::base {
namespace {

TEST(WorkPoolTest, RunsEveryPostedJob) {
  for (size_t threads : {size_t{0}, size_t{1}, size_t{4}}) {
    std::atomic<int> ran{0};
    {
      WorkPool pool(threads);
      // Posted from several threads at once.
      std::vector<std::thread> posters;
      for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
          for (int i = 0; i < 250; ++i) pool.Post([&] { ran.fetch_add(1); });
        });
      }
      for (auto& t : posters) t.join();
    }  // the destructor finishes queued jobs
    EXPECT_EQ(ran.load(), 1000) << "pool of " << threads;
  }
}

// Posts `jobs` jobs that each wait until all of them run at once; returns how
// many ran side by side at the peak. A pool that cannot run them together
// would never release them, so a generous guard ends the wait instead.
int PeakOfBlockingJobs(WorkPool& pool, int jobs) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0, peak = 0, done = 0;
    bool give_up = false;
  };
  auto s = std::make_shared<Shared>();
  for (int i = 0; i < jobs; ++i) {
    pool.Post([s, jobs] {
      std::unique_lock lock(s->mu);
      ++s->running;
      s->peak = std::max(s->peak, s->running);
      s->cv.notify_all();
      s->cv.wait(lock, [&] { return s->peak == jobs || s->give_up; });
      ++s->done;
      s->cv.notify_all();
    });
  }
  std::unique_lock lock(s->mu);
  if (!s->cv.wait_for(lock, std::chrono::seconds(60), [&] { return s->peak == jobs; })) s->give_up = true;
  s->cv.notify_all();
  s->cv.wait(lock, [&] { return s->done == jobs; });
  return s->peak;
}

TEST(WorkPoolTest, AThrowingJobEndsAloneAndThePoolGoesOn) {
  std::atomic<int> ran{0};
  {
    WorkPool pool(1);
    pool.Post([] { throw std::length_error("field value too large"); });
    pool.Post([] { throw 7; });
    pool.Post([&] { ran.fetch_add(1); });
  }
  EXPECT_EQ(ran.load(), 1);
}

TEST(WorkPoolTest, RunsBlockingJobsSideBySide) {
  WorkPool pool(8);
  EXPECT_EQ(PeakOfBlockingJobs(pool, 8), 8);
  // The program's pool is meant for many slow jobs at once.
  WorkPool program_pool(kProgramPoolThreads);
  EXPECT_EQ(PeakOfBlockingJobs(program_pool, 32), 32);
}

}  // namespace
}  // namespace wm::base
