// Cursor: ordered iteration over one bucket's keys, over pages (read path) and
// materialised nodes (after changes in a write transaction). Positions are kept
// as a stack of (page or node, index) from the bucket root to a leaf.
//
// Lifetime: a cursor is valid while its bucket and transaction are. The views in
// an Item are valid until the transaction ends or, in a write transaction, until
// the next change. Malformed pages end the walk and mark the transaction
// corrupt (Tx::Corruption()).
#pragma once

#include <boost/container/small_vector.hpp>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/bolt/page.h"

namespace wm::store::bolt {

class Bucket;
class Node;

struct Item {
  bool found = false;  // false: the cursor ran off the end
  std::string_view key;
  std::string_view value;  // empty for nested buckets
  uint32_t flags = 0;
  bool IsBucket() const { return (flags & kBucketLeafFlag) != 0; }
  explicit operator bool() const { return found; }
};

class Cursor {
 public:
  explicit Cursor(Bucket* bucket) : bucket_(bucket) {}

  Item First();
  Item Last();
  Item Next();
  Item Prev();
  // Moves to the first key >= seek.
  Item Seek(std::string_view seek);
  // Deletes the current key. "incompatible value" for a nested bucket.
  base::Status Delete();

  Bucket* bucket() const { return bucket_; }

 private:
  friend class Bucket;
  struct ElemRef {
    PageRef page;
    Node* node = nullptr;
    int index = 0;
    bool IsLeaf() const;
    int Count() const;
  };

  // Positions on the first key >= seek without moving past page ends; returns the
  // raw key/value/flags there (value kept for nested buckets).
  Item seek(std::string_view seek);
  // Walks from the top of the stack down to a leaf, along first (or last) children.
  void descend(bool at_end);
  Item next();
  void search(std::string_view key, Pgid pgid);
  void nsearch(std::string_view key);
  Item keyValue();
  // Materialises and returns the leaf node under the cursor.
  Node* node();
  bool push(Pgid pgid, bool at_end);
  Item finish(Item it) const;

  Bucket* bucket_;
  // From the root to the current element; held inline, as trees are shallow,
  // so that a lookup allocates nothing.
  boost::container::small_vector<ElemRef, 8> stack_;
};

}  // namespace wm::store::bolt
