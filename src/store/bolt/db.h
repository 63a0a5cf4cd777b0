// DB: one open data file. Opening takes an exclusive advisory lock (retrying
// every 50 ms while another process holds it), initialises an empty file with
// two metas, an empty freelist and an empty root leaf, and selects the valid
// meta with the larger txid. Pages are read through a shared read-only memory
// mapping; writes go through the file descriptor.
//
// Thread rules: Begin may be called from any thread; any number of read
// transactions run beside at most one write transaction (a second writer waits).
// Pages freed by a commit are reused only once no reader that could see them is
// open. The DB must outlive all its transactions. Close() may run while other
// threads still use the DB: it waits for the writer in flight, and every
// transaction begun afterwards fails with "database not open".
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <string>

#include "base/result.h"
#include "base/unique_fd.h"
#include "store/bolt/freelist.h"
#include "store/bolt/meta.h"
#include "store/bolt/tx.h"

namespace wm::store::bolt {

struct Mapping {
  Mapping(const uint8_t* data, size_t len) : data(data), len(len) {}
  ~Mapping();
  const uint8_t* data;
  size_t len;
};

struct Options {
  // Called once when the lock is held by another process and opening starts to wait.
  std::function<void()> on_lock_wait;
  // Skips fsync (tests only; a crash may lose commits).
  bool no_sync = false;
  // Page size for new files; 0 means the operating system's page size.
  uint32_t page_size = 0;
};

class DB {
 public:
  // Opens or creates the file at path with the given creation mode.
  static base::Result<std::unique_ptr<DB>> Open(const std::string& path, unsigned mode,
                                               const Options& options = {});
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Starts a transaction. A write transaction waits for the previous writer.
  base::Result<std::unique_ptr<Tx>> Begin(bool writable);
  // Runs fn in a write transaction and commits when it returns Ok (rolls back otherwise).
  base::Status Update(const std::function<base::Status(Tx&)>& fn);
  // Runs fn in a read transaction; a malformed page met on the way becomes the error.
  base::Status View(const std::function<base::Status(Tx&)>& fn);

  // Waits for the write transaction in flight to end, then closes the file and
  // releases its lock; read transactions already open keep their mapping until
  // they end. Later Begin calls fail with "database not open". Idempotent.
  // REQUIRES: the calling thread holds no transaction of this DB.
  void Close();

  uint32_t page_size() const { return page_size_; }
  const std::string& path() const { return path_; }
  uint64_t file_size() const;

 private:
  friend class Tx;
  DB() = default;
  base::Status init();
  base::Status load();
  base::Status remapLocked();
  // Called by a committing writer: grows the file to cover sz bytes.
  base::Status grow(uint64_t sz);
  base::Status sync();
  // Moves the high-water mark for an allocation at its end, extending the virtual mapping size.
  void noteAllocation(Pgid first, size_t count);
  void publish(const Meta& meta);
  // Registers a read transaction on the current meta and hands out what it reads.
  base::Status beginRead(Meta* meta, std::shared_ptr<Mapping>* map, uint64_t* file_size);
  void endRead(Txid txid);

  std::string path_;
  base::UniqueFd fd_;  // the data file, locked while open
  bool no_sync_ = false;
  uint32_t page_size_ = 4096;
  Freelist freelist_;  // writer only
  std::mutex writer_mu_;

  mutable std::mutex mu_;  // guards the fields below
  Meta meta_;
  std::shared_ptr<Mapping> map_;
  uint64_t file_size_ = 0;
  uint64_t datasz_ = 0;  // size of the mapping the growth rule is based on
  // Open read transactions per meta txid, ascending; every count is above 0.
  // New readers take the newest meta, so they join the last entry or follow it,
  // and a steady stream of readers allocates nothing.
  std::vector<std::pair<Txid, size_t>> readers_;
  bool closed_ = false;
};

// Smallest mapping size for a file of `size` bytes: powers of two from 32 KiB to
// 1 GiB, then whole GiB, rounded up to the page size.
uint64_t MmapSize(uint64_t size, uint32_t page_size);

}  // namespace wm::store::bolt
