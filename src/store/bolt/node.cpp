#include "store/bolt/node.h"

#include <algorithm>

#include "base/check.h"
#include "base/try.h"
#include "store/bolt/bucket.h"
#include "store/bolt/tx.h"

namespace wm::store::bolt {

namespace {

size_t lowerBound(const std::vector<INode>& inodes, std::string_view key) {
  auto it = std::lower_bound(inodes.begin(), inodes.end(), key,
                             [](const INode& n, std::string_view k) { return std::string_view(n.key) < k; });
  return static_cast<size_t>(it - inodes.begin());
}

std::string_view firstKey(const Node* n) {
  return n->inodes_.empty() ? std::string_view() : std::string_view(n->inodes_.front().key);
}

}  // namespace

Node* Node::Root() {
  Node* n = this;
  while (n->parent_ != nullptr) n = n->parent_;
  return n;
}

size_t Node::Size() const {
  size_t sz = kPageHeaderSize;
  for (const auto& in : inodes_) sz += kElementSize + in.key.size() + in.value.size();
  return sz;
}

bool Node::SizeLessThan(size_t v) const {
  size_t sz = kPageHeaderSize;
  for (const auto& in : inodes_) {
    sz += kElementSize + in.key.size() + in.value.size();
    if (sz >= v) return false;
  }
  return true;
}

Node* Node::ChildAt(size_t index) { return bucket_->GetNode(inodes_[index].pgid, this); }

size_t Node::ChildIndex(const Node* child) const { return lowerBound(inodes_, child->key_); }

Node* Node::NextSibling() {
  if (parent_ == nullptr) return nullptr;
  size_t index = parent_->ChildIndex(this);
  if (index + 1 >= parent_->NumChildren()) return nullptr;
  return parent_->ChildAt(index + 1);
}

Node* Node::PrevSibling() {
  if (parent_ == nullptr) return nullptr;
  size_t index = parent_->ChildIndex(this);
  if (index == 0) return nullptr;
  return parent_->ChildAt(index - 1);
}

size_t Node::Put(std::string_view old_key, std::string new_key, std::string value, Pgid pgid, uint32_t flags) {
  size_t index = lowerBound(inodes_, old_key);
  bool exact = index < inodes_.size() && inodes_[index].key == old_key;
  if (!exact) inodes_.insert(inodes_.begin() + static_cast<long>(index), INode{});
  bool same_key = new_key == old_key;
  INode& in = inodes_[index];
  in.flags = flags;
  in.key = std::move(new_key);
  in.value = std::move(value);
  in.pgid = pgid;
  // A put under its own key lands at its sorted place; a renaming put (a child's
  // new first key) is checked by the caller.
  WM_ASSERT(!same_key || OrderedAt(index), "put broke the key order of a node");
  return index;
}

bool Node::KeysAscend() const {
  for (size_t i = 1; i < inodes_.size(); ++i) {
    if (!(inodes_[i - 1].key < inodes_[i].key)) return false;
  }
  return true;
}

bool Node::OrderedAt(size_t index) const {
  const std::string& key = inodes_[index].key;
  if (index > 0 && !(inodes_[index - 1].key < key)) return false;
  return index + 1 >= inodes_.size() || key < inodes_[index + 1].key;
}

void Node::Del(std::string_view key) {
  size_t index = lowerBound(inodes_, key);
  if (index >= inodes_.size() || inodes_[index].key != key) return;
  inodes_.erase(inodes_.begin() + static_cast<long>(index));
  unbalanced_ = true;
}

bool Node::Read(PageRef p) {
  pgid_ = p.id();
  is_leaf_ = p.IsLeaf();
  inodes_.clear();
  bool ok = p.ElementsFit();
  size_t n = ok ? p.count() : 0;
  inodes_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    INode in;
    if (is_leaf_) {
      LeafElem e;
      if (!p.Leaf(i, &e)) return false;
      in.flags = e.flags;
      in.key.assign(e.key);
      in.value.assign(e.value);
    } else {
      BranchElem e;
      if (!p.Branch(i, &e)) return false;
      in.pgid = e.pgid;
      in.key.assign(e.key);
    }
    if (!inodes_.empty() && !(inodes_.back().key < in.key)) return false;
    inodes_.push_back(std::move(in));
  }
  key_ = inodes_.empty() ? std::string() : inodes_[0].key;
  return ok;
}

void Node::Write(uint8_t* buf) const {
  Store16(buf + 8, is_leaf_ ? kLeafPageFlag : kBranchPageFlag);
  Store16(buf + 10, static_cast<uint16_t>(inodes_.size()));
  size_t off = kPageHeaderSize + kElementSize * inodes_.size();
  for (size_t i = 0; i < inodes_.size(); ++i) {
    const INode& in = inodes_[i];
    size_t at = kPageHeaderSize + kElementSize * i;
    uint8_t* e = buf + at;
    uint32_t pos = static_cast<uint32_t>(off - at);
    if (is_leaf_) {
      Store32(e, in.flags);
      Store32(e + 4, pos);
      Store32(e + 8, static_cast<uint32_t>(in.key.size()));
      Store32(e + 12, static_cast<uint32_t>(in.value.size()));
    } else {
      Store32(e, pos);
      Store32(e + 4, static_cast<uint32_t>(in.key.size()));
      Store64(e + 8, in.pgid);
    }
    std::memcpy(buf + off, in.key.data(), in.key.size());
    off += in.key.size();
    if (!in.value.empty()) std::memcpy(buf + off, in.value.data(), in.value.size());
    off += in.value.size();
  }
}

std::vector<Node*> Node::split(size_t page_size) {
  WM_ASSERT(KeysAscend(), "keys out of order before a split");
  WM_ASSERT(bucket_->fill_percent_ > 0 && bucket_->fill_percent_ <= 1, "fill percent outside (0, 1]");
  std::vector<Node*> nodes{this};
  size_t n = inodes_.size();
  // Element sizes and suffix sums so each split decision costs O(1) amortised.
  std::vector<size_t> suffix(n + 1, 0);
  for (size_t i = n; i-- > 0;) suffix[i] = suffix[i + 1] + kElementSize + inodes_[i].key.size() + inodes_[i].value.size();
  size_t threshold = static_cast<size_t>(static_cast<double>(page_size) * bucket_->fill_percent_);

  std::vector<size_t> cuts;  // start index of every part after the first
  size_t start = 0;
  while (true) {
    size_t remaining = n - start;
    if (remaining <= kMinKeysPerPage * 2 || kPageHeaderSize + suffix[start] < page_size) break;
    size_t sz = kPageHeaderSize, index = 0;
    for (size_t i = 0; i < remaining - kMinKeysPerPage; ++i) {
      index = i;
      const INode& in = inodes_[start + i];
      size_t elsize = kElementSize + in.key.size() + in.value.size();
      if (index >= kMinKeysPerPage && sz + elsize > threshold) break;
      sz += elsize;
    }
    start += index;
    cuts.push_back(start);
  }
  if (cuts.empty()) return nodes;

  if (parent_ == nullptr) {
    parent_ = bucket_->tx_->NewNode(bucket_, nullptr);
    parent_->children_.push_back(this);
  }
  for (size_t c = 0; c < cuts.size(); ++c) {
    size_t from = cuts[c], to = c + 1 < cuts.size() ? cuts[c + 1] : n;
    Node* next = bucket_->tx_->NewNode(bucket_, parent_);
    next->is_leaf_ = is_leaf_;
    next->inodes_.assign(std::make_move_iterator(inodes_.begin() + static_cast<long>(from)),
                         std::make_move_iterator(inodes_.begin() + static_cast<long>(to)));
    parent_->children_.push_back(next);
    nodes.push_back(next);
  }
  inodes_.resize(cuts[0]);
#if WM_CHECKS_ENABLED
  size_t total = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const Node* part = nodes[i];
    total += part->inodes_.size();
    WM_ASSERT(!part->inodes_.empty(), "split made an empty node");
    // Only a node of a few large elements may need more than one page.
    WM_ASSERT(part->Size() <= page_size || part->inodes_.size() <= kMinKeysPerPage * 2,
              "split left a node larger than a page");
    WM_ASSERT(i == 0 || nodes[i - 1]->inodes_.back().key < part->inodes_.front().key,
              "split parts out of key order");
  }
  WM_ASSERT(total == n, "split lost or duplicated elements");
#endif
  return nodes;
}

base::Status Node::Spill() {
  Tx* tx = bucket_->tx_;
  if (spilled_) return base::Status::Ok();
  std::sort(children_.begin(), children_.end(),
            [](const Node* a, const Node* b) { return firstKey(a) < firstKey(b); });
  // By index: a child's spill may add siblings to this list.
  for (size_t i = 0; i < children_.size(); ++i) WM_TRY(children_[i]->Spill());
  children_.clear();

  std::vector<Node*> nodes = split(tx->page_size());
  for (Node* node : nodes) {
    if (node->pgid_ > 0) {
      node->Free();
    }
    if (node->inodes_.size() > kMaxElementsPerPage) {
      return base::Err(base::ErrorCode::kLimit, "too many elements on one page");
    }
    size_t size = node->Size();
    size_t count = (size + tx->page_size() - 1) / tx->page_size();
    Pgid id = 0;
    WM_ASSIGN_OR_RETURN(uint8_t* buf, tx->Allocate(count, &id));
    node->pgid_ = id;
    node->Write(buf);
    node->spilled_ = true;
    if (node->parent_ != nullptr && !node->inodes_.empty()) {
      std::string key = node->key_.empty() ? node->inodes_[0].key : node->key_;
      size_t at = node->parent_->Put(key, node->inodes_[0].key, std::string(), node->pgid_, 0);
      // Holds unless a branch key on file disagrees with the page it points to.
      if (!node->parent_->OrderedAt(at)) {
        tx->MarkCorrupt("page " + std::to_string(node->parent_->pgid_) + ": branch keys out of order");
        return tx->Corruption();
      }
      node->key_ = node->inodes_[0].key;
    }
  }
  if (parent_ != nullptr && parent_->pgid_ == 0) {
    children_.clear();
    return parent_->Spill();
  }
  return base::Status::Ok();
}

void Node::RemoveChild(Node* target) {
  auto it = std::find(children_.begin(), children_.end(), target);
  if (it != children_.end()) children_.erase(it);
}

void Node::Free() {
  if (pgid_ != 0) {
    Tx* tx = bucket_->tx_;
    PageRef p = tx->Page(pgid_);
    tx->FreePage(pgid_, p.valid() ? p.overflow() : 0);
    pgid_ = 0;
  }
}

void Node::Rebalance() {
  if (!unbalanced_) return;
  unbalanced_ = false;
  size_t threshold = bucket_->tx_->page_size() / 4;
  if (Size() > threshold && inodes_.size() > MinKeys()) return;

  if (parent_ == nullptr) {
    // A root branch with a single child is replaced by that child.
    if (!is_leaf_ && inodes_.size() == 1) {
      Node* child = bucket_->GetNode(inodes_[0].pgid, this);
      is_leaf_ = child->is_leaf_;
      inodes_ = std::move(child->inodes_);
      children_ = std::move(child->children_);
      for (const INode& in : inodes_) {
        auto it = bucket_->nodes_.find(in.pgid);
        if (it != bucket_->nodes_.end()) it->second->parent_ = this;
      }
      child->parent_ = nullptr;
      bucket_->nodes_.erase(child->pgid_);
      child->Free();
    }
    return;
  }

  if (NumChildren() == 0) {
    parent_->Del(key_);
    parent_->RemoveChild(this);
    bucket_->nodes_.erase(pgid_);
    Free();
    parent_->Rebalance();
    return;
  }

  if (parent_->NumChildren() <= 1) return;  // nothing to merge with
  bool use_next = parent_->ChildIndex(this) == 0;
  Node* target = use_next ? NextSibling() : PrevSibling();
  if (target == nullptr) return;
  const Node* left = use_next ? this : target;
  const Node* right = use_next ? target : this;
  if (!left->inodes_.empty() && !right->inodes_.empty() &&
      !(left->inodes_.back().key < right->inodes_.front().key)) {
    // Siblings read from a damaged file may overlap; merging them would break the order.
    bucket_->tx_->MarkCorrupt("page " + std::to_string(right->pgid_) + ": keys overlap its sibling");
    return;
  }
  if (use_next) {
    for (const INode& in : target->inodes_) {
      auto it = bucket_->nodes_.find(in.pgid);
      if (it != bucket_->nodes_.end() && !is_leaf_) {
        Node* child = it->second;
        if (child->parent_ != nullptr) child->parent_->RemoveChild(child);
        child->parent_ = this;
        children_.push_back(child);
      }
    }
    for (auto& in : target->inodes_) inodes_.push_back(std::move(in));
    target->inodes_.clear();
    parent_->Del(target->key_);
    parent_->RemoveChild(target);
    bucket_->nodes_.erase(target->pgid_);
    target->Free();
    WM_ASSERT(KeysAscend(), "merge with the next sibling broke the key order");
  } else {
    for (const INode& in : inodes_) {
      auto it = bucket_->nodes_.find(in.pgid);
      if (it != bucket_->nodes_.end() && !is_leaf_) {
        Node* child = it->second;
        if (child->parent_ != nullptr) child->parent_->RemoveChild(child);
        child->parent_ = target;
        target->children_.push_back(child);
      }
    }
    for (auto& in : inodes_) target->inodes_.push_back(std::move(in));
    inodes_.clear();
    parent_->Del(key_);
    parent_->RemoveChild(this);
    bucket_->nodes_.erase(pgid_);
    Free();
    WM_ASSERT(target->KeysAscend(), "merge into the previous sibling broke the key order");
  }
  parent_->Rebalance();
}

}  // namespace wm::store::bolt
