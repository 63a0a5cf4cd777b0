#include "site/byte_cache.h"

namespace wm::site {

bool ByteCache::Set(const std::string& key, std::string value, std::chrono::seconds ttl) {
  const size_t size = key.size() + value.size();
  if (size > max_bytes_) return false;
  std::lock_guard lock(mu_);
  if (auto it = entries_.find(key); it != entries_.end()) eraseLocked(it);
  while (used_ + size > max_bytes_ && !order_.empty()) eraseLocked(entries_.find(order_.front()));
  order_.push_back(key);
  entries_[key] = Entry{std::move(value), now() + ttl, std::prev(order_.end())};
  used_ += size;
  return true;
}

std::optional<std::string> ByteCache::Get(const std::string& key) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  if (now() >= it->second.expires) {
    eraseLocked(it);
    return std::nullopt;
  }
  return it->second.value;
}

void ByteCache::AdvanceForTesting(Clock::duration d) {
  std::lock_guard lock(mu_);
  skew_ += d;
}

void ByteCache::eraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  used_ -= it->first.size() + it->second.value.size();
  order_.erase(it->second.order);
  entries_.erase(it);
}

}  // namespace wm::site
