// ByteCache: an in-memory key/value cache of bytes with a size bound and an
// expiry per entry. When storing would pass the bound, the oldest entries are
// dropped first. Safe for concurrent use.
#pragma once

#include <chrono>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace wm::site {

// The size of the program's cache of site content (100 MiB).
inline constexpr size_t kSiteCacheBytes = 104857600;

class ByteCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ByteCache(size_t max_bytes) : max_bytes_(max_bytes) {}

  // Stores `value` under `key` for `ttl`. Returns false when the entry alone
  // is larger than the bound.
  bool Set(const std::string& key, std::string value, std::chrono::seconds ttl);
  // The value, or nothing when absent or expired.
  std::optional<std::string> Get(const std::string& key);

  // For tests: pretend `d` has passed.
  void AdvanceForTesting(Clock::duration d);

 private:
  struct Entry {
    std::string value;
    Clock::time_point expires;
    std::list<std::string>::iterator order;
  };
  Clock::time_point now() const { return Clock::now() + skew_; }
  void eraseLocked(std::unordered_map<std::string, Entry>::iterator it);

  std::mutex mu_;
  size_t max_bytes_;
  size_t used_ = 0;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;  // oldest first
  Clock::duration skew_{0};
};

}  // namespace wm::site
