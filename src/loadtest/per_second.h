// Per-second figures of a load-test run, for the live view and the exports.
//
// SecondSlots belongs to one event loop, which alone records into it: the
// requests that ended in each second of the run, the failures among them,
// their body bytes and a coarse histogram of their times (8 buckets per
// power of two of microseconds, within 7 %). It keeps the last four seconds
// in a ring; the run's ticker adds a second that is over from every loop
// into a SecondSum (it may lag two seconds behind). Fields are atomics written
// by the loop and read by the ticker, so the two never race.
//
// SecondSeries is the run's list of finished seconds, at most kMaxSeconds of
// them (later ones are counted, not kept). Any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace wm::loadtest {

struct SecondStats {
  int64_t second = 0;    // 0 for the first second of the run
  int64_t requests = 0;  // requests that ended in it (failures included)
  int64_t errors = 0;    // of which failed (transport failure or status outside 2xx)
  int64_t bytes = 0;     // body bytes received
  double p50 = 0;        // seconds; 0 when no answer arrived in that second
  double p99 = 0;
};

inline constexpr size_t kSecondBuckets = 8 + 24 * 8;

// Coarse bucket of a request time, and the midpoint of a bucket (exposed
// for tests).
size_t SecondBucketOf(double seconds);
double SecondBucketMid(size_t bucket);

class SecondSum {
 public:
  void AddRequests(int64_t requests, int64_t errors, int64_t bytes);
  void AddBucket(size_t bucket, int64_t count) { hist_[bucket] += count; }
  SecondStats Finish(int64_t second) const;

 private:
  int64_t requests_ = 0, errors_ = 0, bytes_ = 0;
  std::array<int64_t, kSecondBuckets> hist_{};
};

class SecondSlots {
 public:
  // Records one request that ended in `second`: `answered` with its time,
  // or not (a transport failure has no time).
  void Record(int64_t second, bool answered, double seconds_taken, bool error, int64_t bytes);
  // Adds what was recorded for `second`, if it is still in the ring.
  void AddTo(int64_t second, SecondSum& sum) const;

 private:
  static constexpr size_t kRing = 4;
  struct Slot {
    std::atomic<int64_t> second{-1};
    std::atomic<int64_t> requests{0}, errors{0}, bytes{0};
    std::array<std::atomic<int64_t>, kSecondBuckets> hist{};
  };
  std::array<Slot, kRing> ring_;
};

class SecondSeries {
 public:
  static constexpr size_t kMaxSeconds = 86400 + 60;

  void Append(const SecondStats& s);
  std::vector<SecondStats> Snapshot() const;
  std::optional<SecondStats> Last() const;

 private:
  mutable std::mutex mu_;
  std::vector<SecondStats> list_;
  std::optional<SecondStats> last_;
};

}  // namespace wm::loadtest
