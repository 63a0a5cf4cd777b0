#include "loadtest/per_second.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace wm::loadtest {
namespace {

constexpr int kSub = 3;  // 2^3 buckets per power of two

void bump(std::atomic<int64_t>& a, int64_t by) {
  a.store(a.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

}  // namespace

size_t SecondBucketOf(double seconds) {
  const double us = seconds > 0 ? seconds * 1e6 : 0;
  if (us >= static_cast<double>(uint64_t{1} << 27)) return kSecondBuckets - 1;
  const auto v = static_cast<uint64_t>(us);
  if (v < 8) return static_cast<size_t>(v);
  const int e = std::bit_width(v) - 1;  // 3 .. 26
  const size_t sub = static_cast<size_t>(v >> (e - kSub)) & 7;
  return 8 + static_cast<size_t>(e - kSub) * 8 + sub;
}

double SecondBucketMid(size_t bucket) {
  if (bucket < 8) return (static_cast<double>(bucket) + 0.5) / 1e6;
  const int e = static_cast<int>((bucket - 8) / 8) + kSub;
  const double sub = static_cast<double>((bucket - 8) % 8);
  const double width = std::ldexp(1.0, e - kSub);
  return (std::ldexp(1.0, e) + (sub + 0.5) * width) / 1e6;
}

void SecondSum::AddRequests(int64_t requests, int64_t errors, int64_t bytes) {
  requests_ += requests;
  errors_ += errors;
  bytes_ += bytes;
}

SecondStats SecondSum::Finish(int64_t second) const {
  SecondStats s;
  s.second = second;
  s.requests = requests_;
  s.errors = errors_;
  s.bytes = bytes_;
  int64_t answered = 0;
  for (int64_t c : hist_) answered += c;
  if (answered == 0) return s;
  const auto at = [&](double q) {
    const int64_t rank = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(q * static_cast<double>(answered))));
    int64_t seen = 0;
    for (size_t b = 0; b < hist_.size(); ++b) {
      seen += hist_[b];
      if (seen >= rank) return SecondBucketMid(b);
    }
    return SecondBucketMid(hist_.size() - 1);
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  return s;
}

void SecondSlots::Record(int64_t second, bool answered, double seconds_taken, bool error, int64_t bytes) {
  Slot& slot = ring_[static_cast<size_t>(second) % kRing];
  if (slot.second.load(std::memory_order_relaxed) != second) {
    slot.second.store(-1, std::memory_order_release);
    slot.requests.store(0, std::memory_order_relaxed);
    slot.errors.store(0, std::memory_order_relaxed);
    slot.bytes.store(0, std::memory_order_relaxed);
    for (auto& h : slot.hist) h.store(0, std::memory_order_relaxed);
    slot.second.store(second, std::memory_order_release);
  }
  bump(slot.requests, 1);
  if (error) bump(slot.errors, 1);
  bump(slot.bytes, bytes);
  if (answered) bump(slot.hist[SecondBucketOf(seconds_taken)], 1);
}

void SecondSlots::AddTo(int64_t second, SecondSum& sum) const {
  const Slot& slot = ring_[static_cast<size_t>(second) % kRing];
  if (slot.second.load(std::memory_order_acquire) != second) return;
  sum.AddRequests(slot.requests.load(std::memory_order_relaxed), slot.errors.load(std::memory_order_relaxed),
                  slot.bytes.load(std::memory_order_relaxed));
  for (size_t b = 0; b < kSecondBuckets; ++b) {
    const int64_t c = slot.hist[b].load(std::memory_order_relaxed);
    if (c) sum.AddBucket(b, c);
  }
}

void SecondSeries::Append(const SecondStats& s) {
  std::lock_guard lock(mu_);
  last_ = s;
  if (list_.size() < kMaxSeconds) list_.push_back(s);
}

std::vector<SecondStats> SecondSeries::Snapshot() const {
  std::lock_guard lock(mu_);
  return list_;
}

std::optional<SecondStats> SecondSeries::Last() const {
  std::lock_guard lock(mu_);
  return last_;
}

}  // namespace wm::loadtest
