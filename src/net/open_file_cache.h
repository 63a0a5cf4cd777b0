// Open files of one disk folder kept for the next request, each with the
// header lines made for it, so that serving an unchanged file again costs a
// stat of its path instead of an open, a stat, an fstat and a close.
//
// An entry is used only while a fresh stat of its path describes the very
// file it holds, unchanged: the same device and inode, size, modification
// and change times. Anything else (the file replaced, written, truncated,
// its mode changed) and the caller opens it anew. At most kMaxEntries files
// are held; entries unused for kIdle are closed at the next lookup, so a
// file deleted from the folder is not held open for long while requests
// come. Safe to call from many threads.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "net/file_server.h"

namespace wm::net {

class OpenFileCache {
 public:
  static constexpr size_t kMaxEntries = 64;
  static constexpr std::chrono::seconds kIdle{5};

  struct Entry {
    std::shared_ptr<const OpenFile> file;
    std::shared_ptr<const FileFields> fields;
  };

  // The file held for `path` when `st`, a stat of `path` taken just now,
  // still describes it; otherwise nothing (and a stale entry is dropped).
  std::optional<Entry> Find(const std::string& path, const struct stat& st);
  // Holds `entry` for `path`; `st` is the fstat of its open file.
  void Put(const std::string& path, const struct stat& st, Entry entry);
  // Drops the entry for `path`, if any (its file is gone or unreadable).
  void Forget(const std::string& path);

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    Entry entry;
    dev_t dev;
    ino_t ino;
    off_t size;
    timespec mtime;
    timespec ctime;
    Clock::time_point used;
  };
  void sweep(Clock::time_point now);

  std::mutex mu_;
  std::unordered_map<std::string, Held> held_;
  Clock::time_point swept_{};
};

}  // namespace wm::net
