#include "loadtest/latencies.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace wm::loadtest {
namespace {

constexpr size_t kLinear = 256;      // buckets 0..255 hold 0..255 ns exactly
constexpr int kSubBits = 7;          // 128 buckets per power of two above
constexpr int kTopExponent = 44;     // 2^44 ns and beyond share the last bucket
constexpr uint64_t kTopNs = uint64_t{1} << kTopExponent;

double clean(double seconds) { return (seconds > 0) ? seconds : 0; }  // NaN and negatives: 0

uint64_t toNs(double seconds) {
  const double ns = std::round(seconds * 1e9);
  return ns >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(ns);
}

}  // namespace

size_t Latencies::BucketOf(uint64_t ns) {
  if (ns < kLinear) return static_cast<size_t>(ns);
  if (ns >= kTopNs) return kBuckets - 1;
  const int e = std::bit_width(ns) - 1;  // 8 .. 43
  const int shift = e - kSubBits;
  const size_t sub = static_cast<size_t>(ns >> shift) - (size_t{1} << kSubBits);
  return kLinear + static_cast<size_t>(e - 8) * (size_t{1} << kSubBits) + sub;
}

uint64_t Latencies::BucketLower(size_t bucket) {
  if (bucket < kLinear) return bucket;
  const size_t g = (bucket - kLinear) >> kSubBits;
  const size_t sub = (bucket - kLinear) & ((size_t{1} << kSubBits) - 1);
  const int shift = static_cast<int>(g) + 8 - kSubBits;
  return static_cast<uint64_t>((size_t{1} << kSubBits) + sub) << shift;
}

uint64_t Latencies::BucketUpper(size_t bucket) {
  if (bucket < kLinear) return bucket + 1;
  const size_t g = (bucket - kLinear) >> kSubBits;
  return BucketLower(bucket) + (uint64_t{1} << (g + 8 - kSubBits));
}

void Latencies::Add(double seconds) {
  seconds = clean(seconds);
  if (count_ == 0) {
    min_ = max_ = seconds;
  } else {
    min_ = std::min(min_, seconds);
    max_ = std::max(max_, seconds);
  }
  ++count_;
  const uint64_t ns = toNs(seconds);
  sum_ns_ += ns;
  sum_sq_ns_ += static_cast<unsigned __int128>(ns) * ns;
  if (hist_.empty() && kept_.size() < exact_limit_) {
    kept_.push_back(seconds);
    return;
  }
  if (hist_.empty()) toHistogram();
  addToHistogram(seconds);
}

void Latencies::addToHistogram(double seconds) { ++hist_[BucketOf(toNs(seconds))]; }

void Latencies::toHistogram() {
  hist_.assign(kBuckets, 0);
  for (double s : kept_) addToHistogram(s);
  std::vector<double>().swap(kept_);
}

void Latencies::Merge(Latencies& other) {
  if (other.count_ == 0) return;
  if (count_ == 0) {
    min_ = other.min_;
    max_ = other.max_;
  } else {
    min_ = std::min(min_, other.min_);
    max_ = std::max(max_, other.max_);
  }
  count_ += other.count_;
  sum_ns_ += other.sum_ns_;
  sum_sq_ns_ += other.sum_sq_ns_;
  if (hist_.empty() && other.hist_.empty() && kept_.size() + other.kept_.size() <= exact_limit_) {
    kept_.insert(kept_.end(), other.kept_.begin(), other.kept_.end());
  } else {
    if (hist_.empty()) toHistogram();
    for (double s : other.kept_) addToHistogram(s);
    for (size_t b = 0; b < other.hist_.size(); ++b) hist_[b] += other.hist_[b];
  }
  other.Clear();
}

void Latencies::Clear() {
  count_ = 0;
  min_ = max_ = 0;
  sum_ns_ = 0;
  sum_sq_ns_ = 0;
  std::vector<double>().swap(kept_);
  std::vector<int64_t>().swap(hist_);
}

double Latencies::mean() const {
  if (count_ == 0) return 0;
  const unsigned __int128 n = static_cast<unsigned __int128>(count_);
  const unsigned __int128 whole = sum_ns_ / n;
  const unsigned __int128 rest = sum_ns_ % n;
  return (static_cast<double>(whole) + static_cast<double>(rest) / static_cast<double>(count_)) / 1e9;
}

double Latencies::stddev() const {
  if (count_ < 2) return 0;
  const long double n = static_cast<long double>(count_);
  const long double mean_ns = static_cast<long double>(sum_ns_) / n;
  const long double var = static_cast<long double>(sum_sq_ns_) / n - mean_ns * mean_ns;
  return var > 0 ? static_cast<double>(std::sqrt(var) / 1e9L) : 0;
}

double Latencies::Quantile(double q) const {
  const double rank = std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(count_));
  return Nth(std::clamp<int64_t>(static_cast<int64_t>(rank) - 1, 0, count_ - 1));
}

void Latencies::Visit(const std::function<void(double, int64_t)>& fn) const {
  if (hist_.empty()) {
    for (double s : kept_) fn(s, 1);
    return;
  }
  for (size_t b = 0; b < hist_.size(); ++b) {
    if (hist_[b] == 0) continue;
    const uint64_t lower = BucketLower(b);
    const uint64_t mid = b < kLinear ? lower : lower + (BucketUpper(b) - lower) / 2;
    fn(std::clamp(static_cast<double>(mid) / 1e9, min_, max_), hist_[b]);
  }
}

void Latencies::Seal() { std::sort(kept_.begin(), kept_.end()); }

double Latencies::Nth(int64_t i) const {
  if (i <= 0) return min_;
  if (i >= count_ - 1) return max_;
  if (hist_.empty()) return kept_[static_cast<size_t>(i)];
  int64_t seen = 0;
  for (size_t b = 0; b < hist_.size(); ++b) {
    seen += hist_[b];
    if (seen > i) {
      const uint64_t lower = BucketLower(b);
      const uint64_t mid = b < kLinear ? lower : lower + (BucketUpper(b) - lower) / 2;
      return std::clamp(static_cast<double>(mid) / 1e9, min_, max_);
    }
  }
  return max_;
}

}  // namespace wm::loadtest
