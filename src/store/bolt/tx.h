// Tx: one transaction over the data file. A read transaction sees the meta that
// was current when it began and only pages reachable from it; a write
// transaction (at most one at a time) starts from a copy of that meta with
// txid + 1, changes nodes in memory and on Commit writes them copy-on-write to
// new pages: data pages first and flushed, then the meta page and flushed again.
//
// Lifetime: obtained from DB::Begin; the DB must outlive it. Destroying an open
// transaction rolls it back. Buckets, cursors and views obtained through a
// transaction are valid until it ends. Thread rules: one thread at a time per
// transaction; different transactions may run on different threads.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/bolt/bucket.h"
#include "store/bolt/meta.h"
#include "store/bolt/node.h"
#include "store/bolt/page.h"

namespace wm::store::bolt {

class DB;
struct Mapping;

class Tx {
 public:
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  bool writable() const { return writable_; }
  Txid id() const { return meta_.txid; }
  const Meta& meta() const { return meta_; }
  DB* db() const { return db_; }

  // Top-level buckets (entries of the root bucket).
  Bucket* GetBucket(std::string_view name) { return root_.GetBucket(name); }
  base::Result<Bucket*> CreateBucket(std::string_view name) { return root_.CreateBucket(name); }
  base::Result<Bucket*> CreateBucketIfNotExists(std::string_view name) {
    return root_.CreateBucketIfNotExists(name);
  }
  base::Status DeleteBucket(std::string_view name) { return root_.DeleteBucket(name); }
  Bucket& Root() { return root_; }

  // Writes all changes and makes them durable (a transaction that changed
  // nothing writes nothing); the transaction is closed
  // afterwards whatever the outcome. A failed commit leaves the file's current
  // meta unchanged.
  base::Status Commit();
  // Discards all changes and closes the transaction. Safe to call twice.
  void Rollback();

  // The first malformed page met while reading, or Ok.
  base::Status Corruption() const;

  // Consistency check of the state this transaction sees: every page below the
  // high-water mark is reachable exactly once or free (never both), page kinds
  // fit their use, and keys ascend within every bucket. Returns one line per
  // problem; empty when consistent. REQUIRES: no changes made in this transaction.
  std::vector<std::string> Check();

  // --- engine internals ---
  // Checked page access: a page outside the file or with a foreign id yields an
  // invalid PageRef and marks the transaction corrupt. The page's first half
  // (up to kPrefetchBytes) starts loading at once: a search reads lines spread
  // over the used part of a page (often about half of it, as pages split at
  // half full), so on a page not yet in cache it waits for memory about once,
  // together with the header, rather than at each of its steps.
  PageRef Page(Pgid id) {
    if (writable_ && !pages_.empty()) [[unlikely]] {
      auto dirty = pages_.find(id);
      if (dirty != pages_.end()) return PageRef(dirty->second.data(), dirty->second.size());
    }
    if (id >= map_pages_) [[unlikely]] return badPage(id, "out of bounds");
    const uint64_t ps = meta_.page_size;
    const uint8_t* p = map_data_ + id * ps;
    const uint64_t ahead = std::min<uint64_t>(ps / 2, kPrefetchBytes);
    for (uint64_t off = 64; off < ahead; off += 64) __builtin_prefetch(p + off);
    PageRef head(p, ps);
    if (head.id() != id) [[unlikely]] return badPage(id, "page id mismatch");
    uint64_t len = (uint64_t(head.overflow()) + 1) * ps;
    if (len > map_limit_ - id * ps) [[unlikely]] return badPage(id, "overflow beyond end of file");
    return PageRef(p, len);
  }
  // Allocates `count` consecutive zeroed pages for this commit; returns the buffer.
  base::Result<uint8_t*> Allocate(size_t count, Pgid* id);
  void MarkCorrupt(const std::string& what);
  // Adds page id and its overflow slots to this transaction's freed pages.
  void FreePage(Pgid id, uint32_t overflow);
  Node* NewNode(Bucket* bucket, Node* parent);
  void Retire(std::unique_ptr<Bucket> bucket) { graveyard_.push_back(std::move(bucket)); }
  uint32_t page_size() const { return meta_.page_size; }

 private:
  friend class DB;
  Tx(DB* db, bool writable, const Meta& meta, std::shared_ptr<Mapping> map, uint64_t file_size);
  void close();
  base::Status writePages();
  PageRef badPage(Pgid id, const char* what);
  void checkBucket(Bucket* b, std::map<Pgid, int>& reachable, const std::vector<Pgid>& freed,
                   std::vector<std::string>& errs, int depth);

  // The most of a page Page() loads ahead.
  static constexpr uint64_t kPrefetchBytes = 2048;

  DB* db_;
  bool writable_;
  bool open_ = true;
  Meta meta_;
  Bucket root_;
  std::shared_ptr<Mapping> map_;
  uint64_t file_size_;
  const uint8_t* map_data_ = nullptr;  // the mapping's bytes
  uint64_t map_limit_ = 0;             // bytes readable: within both file and mapping
  Pgid map_pages_ = 0;                 // whole pages within map_limit_
  std::unique_lock<std::mutex> writer_lock_;
  std::map<Pgid, std::vector<uint8_t>> pages_;  // dirty pages of the commit
  std::vector<std::unique_ptr<Node>> arena_;
  std::vector<std::unique_ptr<Bucket>> graveyard_;
  std::string corrupt_;
};

}  // namespace wm::store::bolt
