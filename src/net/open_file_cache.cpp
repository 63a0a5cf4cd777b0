#include "net/open_file_cache.h"

#include <algorithm>
#include <vector>

namespace wm::net {
namespace {

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

std::optional<OpenFileCache::Entry> OpenFileCache::Find(const std::string& path, const struct stat& st) {
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  sweep(now);
  auto it = held_.find(path);
  if (it == held_.end()) return std::nullopt;
  Held& h = it->second;
  if (h.dev != st.st_dev || h.ino != st.st_ino || h.size != st.st_size || !sameTime(h.mtime, st.st_mtim) ||
      !sameTime(h.ctime, st.st_ctim)) {
    held_.erase(it);
    return std::nullopt;
  }
  h.used = now;
  return h.entry;
}

void OpenFileCache::Put(const std::string& path, const struct stat& st, Entry entry) {
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  if (held_.size() >= kMaxEntries && !held_.contains(path)) {
    auto oldest = std::min_element(held_.begin(), held_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    held_.erase(oldest);
  }
  held_.insert_or_assign(path, Held{std::move(entry), st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, now});
}

void OpenFileCache::Forget(const std::string& path) {
  std::lock_guard lock(mu_);
  held_.erase(path);
}

// Closes the files nobody asked for lately; looks at most once a second.
void OpenFileCache::sweep(Clock::time_point now) {
  if (now - swept_ < std::chrono::seconds(1)) return;
  swept_ = now;
  std::erase_if(held_, [&](const auto& kv) { return now - kv.second.used > kIdle; });
}

}  // namespace wm::net
