// Latencies: the request times of one load-test run in memory that does not
// grow with the number of requests. The first `exact_limit` samples are kept
// as they are, so a run of up to that many requests reports its order
// statistics exactly; once more arrive, every sample goes into a log-linear
// histogram of nanoseconds (256 one-nanosecond buckets, then 128 buckets per
// power of two up to 2^44 ns, about 4.9 hours; longer times share the last
// bucket). An order statistic read from the histogram is the midpoint of its
// bucket, clamped to [min, max], so it is within 1/256 (0.4 %) of the true
// value. The count, the minimum, the maximum, the sum and the sum of squares
// (in whole nanoseconds) are always exact.
//
// Memory: at most `exact_limit` doubles, or the fixed histogram (about 39 KB).
// Not thread-safe: each event loop fills its own, and the run merges them
// once every loop has ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace wm::loadtest {

class Latencies {
 public:
  static constexpr size_t kDefaultExactLimit = 65536;

  explicit Latencies(size_t exact_limit = kDefaultExactLimit) : exact_limit_(exact_limit) {}

  // Records one request time in seconds (negative and NaN count as 0).
  void Add(double seconds);
  // Adds every sample of `other`; `other` is left empty.
  void Merge(Latencies& other);
  // Drops every sample.
  void Clear();

  int64_t count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Smallest and largest sample; 0 when empty.
  double min() const { return min_; }
  double max() const { return max_; }
  // Mean of the samples taken to whole nanoseconds; 0 when empty.
  double mean() const;
  // Population standard deviation of the samples taken to whole
  // nanoseconds; 0 with fewer than two.
  double stddev() const;
  // True while every sample is kept as it is (order statistics exact).
  bool exact() const { return hist_.empty(); }

  // Sorts the kept samples; call after the last Add or Merge and before Nth.
  void Seal();
  // The i-th smallest sample, 0-based (exact while exact(), else as described
  // above; the first and the last are always exact).
  // REQUIRES: Seal() since the last change; 0 <= i < count().
  double Nth(int64_t i) const;
  // The sample at quantile q (0..1): Nth(ceil(q * count) - 1), clamped.
  // REQUIRES: as Nth, and count() >= 1.
  double Quantile(double q) const;
  // Calls `fn(seconds, count)` for every kept sample (count 1) or every
  // non-empty histogram bucket (its midpoint and count), in ascending order
  // once sealed.
  void Visit(const std::function<void(double, int64_t)>& fn) const;

  // Histogram layout, exposed for tests: the bucket of `ns` and the bounds
  // [lower, upper) of a bucket.
  static size_t BucketOf(uint64_t ns);
  static uint64_t BucketLower(size_t bucket);
  static uint64_t BucketUpper(size_t bucket);
  static constexpr size_t kBuckets = 256 + (44 - 8) * 128;

 private:
  void toHistogram();
  void addToHistogram(double seconds);

  size_t exact_limit_;
  int64_t count_ = 0;
  double min_ = 0;
  double max_ = 0;
  unsigned __int128 sum_ns_ = 0;
  unsigned __int128 sum_sq_ns_ = 0;
  std::vector<double> kept_;      // while exact
  std::vector<int64_t> hist_;     // kBuckets counts once the samples outgrow kept_
};

}  // namespace wm::loadtest
