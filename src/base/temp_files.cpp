#include "base/temp_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace wm::base {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNewSuffix = ".new";
constexpr std::string_view kLockName = ".lock";
// A folder without its lock, or still under its first name, is given this
// long to finish being made before it counts as left over.
constexpr auto kMakingGrace = std::chrono::minutes(1);

// A file name that removes its file when the last owner drops it.
struct UnlinkedWhenDropped {
  explicit UnlinkedWhenDropped(std::string p) : path(std::move(p)) {}
  ~UnlinkedWhenDropped() { ::unlink(path.c_str()); }
  UnlinkedWhenDropped(const UnlinkedWhenDropped&) = delete;
  UnlinkedWhenDropped& operator=(const UnlinkedWhenDropped&) = delete;
  const std::string path;
};

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool endsWith(std::string_view s, std::string_view t) { return s.size() >= t.size() && s.substr(s.size() - t.size()) == t; }

bool olderThanGrace(const fs::path& p) {
  std::error_code ec;
  const auto when = fs::last_write_time(p, ec);
  if (ec) return false;
  return fs::file_time_type::clock::now() - when > kMakingGrace;
}

// True when the process that owns folder `dir` has ended: its lock is free,
// or the folder never got one and is old. Takes the lock when it can, so that
// the owner's fd keeps the folder from being removed while it lives.
bool ownerGone(const fs::path& dir) {
  const UniqueFd fd(::open((dir / kLockName).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno == ENOENT && olderThanGrace(dir);
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// "wickmere-body-<pid>-<n>": true when <pid> names no live process.
bool looseFileOfEndedProcess(std::string_view name) {
  for (std::string_view prefix : {"wickmere-body-", "wickmere-part-"}) {
    if (!startsWith(name, prefix)) continue;
    const std::string rest(name.substr(prefix.size()));
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (pid <= 0 || end == rest.c_str() || *end != '-') return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
  }
  return false;
}

void removeLeftovers(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code ignored;
    if (startsWith(name, kTempFolderPrefix)) {
      if (!it->is_directory(ignored) || it->is_symlink(ignored)) continue;
      const bool gone = endsWith(name, kNewSuffix) ? olderThanGrace(it->path()) : ownerGone(it->path());
      if (gone) fs::remove_all(it->path(), ignored);
    } else if (looseFileOfEndedProcess(name) && it->is_regular_file(ignored)) {
      fs::remove(it->path(), ignored);
    }
  }
}

Result<std::string> makeFolder() {
  std::error_code ec;
  const fs::path root = fs::temp_directory_path(ec);
  if (ec) return Err("temporary folder: " + ec.message());
  removeLeftovers(root);
  unsigned random = unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    random ^= std::random_device()();
  } catch (...) {
  }
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", random);
  const std::string name = std::string(kTempFolderPrefix) + std::to_string(::getpid()) + "-" + tag;
  const fs::path making = root / (name + std::string(kNewSuffix));
  const fs::path final_path = root / name;
  if (::mkdir(making.c_str(), 0700) != 0) return Err("temporary folder: " + std::string(std::strerror(errno)));
  // Lock first, then give the folder its final name: a folder under its
  // final name always has a held lock while its process lives.
  UniqueFd lock(::open((making / kLockName).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0 || ::rename(making.c_str(), final_path.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    lock.reset();
    fs::remove_all(making, ec);
    return Err("temporary folder: " + why);
  }
  // Deliberately never closed: the descriptor (and with it the lock) lives
  // until the process ends; a process that ends normally takes its folder
  // away itself.
  lock.release();
  static std::string own;
  own = final_path.string();
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(own, ignored);
  });
  return own;
}

}  // namespace

Result<std::string> TempFolder() {
  static const Result<std::string> folder = makeFolder();
  return folder;
}

void RemoveTempFolder() {
  auto folder = TempFolder();
  if (!folder) return;
  std::error_code ignored;
  fs::remove_all(*folder, ignored);
}

Result<TempFile> NewTempFile(std::string_view tag) {
  static std::atomic<uint64_t> counter{0};
  auto folder = TempFolder();
  if (!folder) return folder.error();
  const std::string path = *folder + "/" + std::string(tag) + "-" + std::to_string(counter.fetch_add(1));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return Err("temporary file: " + std::string(std::strerror(errno)));
  TempFile file;
  file.fd = std::move(fd);
  auto owner = std::make_shared<const UnlinkedWhenDropped>(path);
  file.path = std::shared_ptr<const std::string>(owner, &owner->path);
  return file;
}

}  // namespace wm::base
