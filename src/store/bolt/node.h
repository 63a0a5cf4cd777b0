// Node: the in-memory, writable form of one branch or leaf page. A write
// transaction materialises nodes along the paths it changes; at commit the nodes
// are rebalanced (merging underfilled ones), split to page size and spilled to
// newly allocated pages, and the pages they replace are freed.
//
// Ownership: nodes are owned by their transaction's arena and live until the
// transaction ends; Bucket::nodes_ and parent/child links are non-owning.
// Thread rules: only the transaction's thread touches them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "store/bolt/page.h"

namespace wm::store::bolt {

class Bucket;

struct INode {
  uint32_t flags = 0;  // leaf: kBucketLeafFlag for nested buckets
  Pgid pgid = 0;       // branch: child page
  std::string key;
  std::string value;  // leaf only
};

class Node {
 public:
  Node(Bucket* bucket, Node* parent) : bucket_(bucket), parent_(parent) {}

  // Returns the topmost ancestor.
  Node* Root();
  // Minimum key count before a node is merged: 1 for leaves, 2 for branches.
  size_t MinKeys() const { return is_leaf_ ? 1 : 2; }
  // Page image size of this node in bytes.
  size_t Size() const;
  // True iff Size() < v (stops counting early).
  bool SizeLessThan(size_t v) const;

  Node* ChildAt(size_t index);
  size_t ChildIndex(const Node* child) const;
  size_t NumChildren() const { return inodes_.size(); }
  Node* NextSibling();
  Node* PrevSibling();

  // Inserts or replaces the inode whose key is old_key; returns its index.
  size_t Put(std::string_view old_key, std::string new_key, std::string value, Pgid pgid, uint32_t flags);
  // True iff the keys strictly ascend.
  bool KeysAscend() const;
  // True iff the inode at `index` sorts strictly between its neighbours.
  bool OrderedAt(size_t index) const;
  // Removes the inode with `key`, if any, and marks the node unbalanced.
  void Del(std::string_view key);

  // Loads the inodes of page p. Returns false (and loads what it could) when
  // the page is malformed, including keys that do not strictly ascend.
  bool Read(PageRef p);
  // Writes the page image (flags, count, elements, data) into buf; the caller has
  // zeroed it, sized it to Size() rounded up to pages, and set id and overflow.
  void Write(uint8_t* buf) const;

  // Writes this node and its children to new pages (splitting as needed).
  base::Status Spill();
  // Merges this node into a sibling when it lost keys and is underfilled.
  void Rebalance();
  void RemoveChild(Node* target);
  // Frees the page this node was read from, if any.
  void Free();

  Bucket* bucket_;
  Node* parent_;
  bool is_leaf_ = false;
  bool unbalanced_ = false;
  bool spilled_ = false;
  std::string key_;  // first key when read; used to find the node in its parent
  Pgid pgid_ = 0;
  std::vector<Node*> children_;
  std::vector<INode> inodes_;

 private:
  // Splits into nodes that each fit a page; the first is this node.
  std::vector<Node*> split(size_t page_size);
};

}  // namespace wm::store::bolt
