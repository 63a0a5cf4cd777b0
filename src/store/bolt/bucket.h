// Bucket: a named collection of ordered key/value pairs inside a transaction,
// possibly holding nested buckets. A bucket is either stored on pages of its own
// (its value in the parent is the 16-byte header: root page and sequence) or
// inline (root 0, the header followed by a leaf page image with all its pairs).
//
// Lifetime: Bucket objects belong to their transaction and are valid until it
// ends; a deleted nested bucket must not be used afterwards. Views returned by
// Get and ForEach are valid until the transaction ends or, in a write
// transaction, until the next change. Thread rules: one thread per transaction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "store/bolt/cursor.h"
#include "store/bolt/page.h"

namespace wm::store::bolt {

class Node;
class Tx;

class Bucket {
 public:
  Bucket(Tx* tx, Pgid root, uint64_t sequence) : tx_(tx), root_(root), sequence_(sequence) {}

  Tx* tx() const { return tx_; }
  Cursor NewCursor() { return Cursor(this); }

  // Returns the nested bucket `name`, or nullptr when there is none.
  Bucket* GetBucket(std::string_view name);
  // Errors: "bucket name required", "bucket already exists", "incompatible value",
  // "tx not writable".
  base::Result<Bucket*> CreateBucket(std::string_view name);
  base::Result<Bucket*> CreateBucketIfNotExists(std::string_view name);
  // Errors: "bucket not found", "incompatible value", "tx not writable".
  base::Status DeleteBucket(std::string_view name);

  // The value stored under key; nullopt when absent or when key names a bucket.
  std::optional<std::string_view> Get(std::string_view key);
  // Errors: "key required", "key too large", "value too large", "incompatible value".
  base::Status Put(std::string_view key, std::string_view value);
  // Deleting an absent key is no error; a bucket name gives "incompatible value".
  base::Status Delete(std::string_view key);

  uint64_t Sequence() const { return sequence_; }
  base::Status SetSequence(uint64_t v);
  // Raises the bucket's sequence by one and returns it.
  base::Result<uint64_t> NextSequence();

  // Calls fn for every pair in key order (nested buckets with an empty value and
  // is_bucket true); stops at the first error and returns it.
  base::Status ForEach(const std::function<base::Status(std::string_view key, std::string_view value,
                                                        bool is_bucket)>& fn);

  // --- engine internals (used by cursor, node, tx) ---
  // Page or node for page id `id` of this bucket.
  void PageNode(Pgid id, PageRef* page, Node** node);
  // Materialises the node for page `pgid` under parent.
  Node* GetNode(Pgid pgid, Node* parent);
  void Rebalance();
  base::Status Spill();
  bool Inlineable() const;
  // The inline value (header + page image) of this bucket's root node.
  std::string WriteInline() const;
  // Frees every page of this bucket.
  void Free();
  // Opens the nested bucket stored in `value`; nullptr (and corruption noted) if malformed.
  std::unique_ptr<Bucket> OpenChild(std::string_view value);

  // Lookup over pages only. REQUIRES: nodes_ is empty.
  std::optional<std::string_view> getFromPages(std::string_view key);

  Tx* tx_;
  Pgid root_;
  uint64_t sequence_;
  std::string inline_value_;  // owns the inline page image of an inline bucket
  PageRef page_;              // the inline page, when root_ == 0 and not dereferenced
  Node* root_node_ = nullptr;
  std::map<std::string, std::unique_ptr<Bucket>, std::less<>> buckets_;
  std::unordered_map<Pgid, Node*> nodes_;
  double fill_percent_ = 0.5;
};

}  // namespace wm::store::bolt
