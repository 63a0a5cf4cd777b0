#include "store/bolt/cursor.h"

#include <algorithm>

#include "store/bolt/bucket.h"
#include "store/bolt/errors.h"
#include "store/bolt/node.h"
#include "store/bolt/tx.h"

namespace wm::store::bolt {

bool Cursor::ElemRef::IsLeaf() const { return node != nullptr ? node->is_leaf_ : page.IsLeaf(); }

int Cursor::ElemRef::Count() const {
  if (node != nullptr) return static_cast<int>(node->inodes_.size());
  return page.valid() && page.ElementsFit() ? page.count() : 0;
}

bool Cursor::push(Pgid pgid, bool at_end) {
  Tx* tx = bucket_->tx_;
  if (stack_.size() >= kMaxTreeDepth) {
    tx->MarkCorrupt("page " + std::to_string(pgid) + ": tree too deep");
    return false;
  }
  ElemRef r;
  bucket_->PageNode(pgid, &r.page, &r.node);
  if (r.node == nullptr) {
    if (!r.page.valid()) return false;  // already marked corrupt
    if ((r.page.flags() & (kBranchPageFlag | kLeafPageFlag)) == 0 || !r.page.ElementsFit()) {
      tx->MarkCorrupt("page " + std::to_string(pgid) + ": invalid page type");
      return false;
    }
  }
  r.index = at_end ? r.Count() - 1 : 0;
  stack_.push_back(r);
  return true;
}

static bool childOf(Tx* tx, const Cursor* /*unused*/, const PageRef& page, Node* node, int index, Pgid* out) {
  if (node != nullptr) {
    if (index < 0 || static_cast<size_t>(index) >= node->inodes_.size()) return false;
    *out = node->inodes_[static_cast<size_t>(index)].pgid;
    return true;
  }
  BranchElem e;
  if (index < 0 || !page.Branch(static_cast<size_t>(index), &e)) {
    tx->MarkCorrupt("page " + std::to_string(page.id()) + ": malformed branch element");
    return false;
  }
  *out = e.pgid;
  return true;
}

void Cursor::descend(bool at_end) {
  while (!stack_.empty()) {
    ElemRef& ref = stack_.back();
    if (ref.IsLeaf()) return;
    Pgid id = 0;
    if (!childOf(bucket_->tx_, this, ref.page, ref.node, ref.index, &id) || !push(id, at_end)) {
      bucket_->tx_->MarkCorrupt("branch without children");
      stack_.clear();
      return;
    }
  }
}

Item Cursor::keyValue() {
  if (stack_.empty()) return {};
  ElemRef& ref = stack_.back();
  int count = ref.Count();
  if (count == 0 || ref.index < 0 || ref.index >= count) return {};
  if (ref.node != nullptr) {
    const INode& in = ref.node->inodes_[static_cast<size_t>(ref.index)];
    return Item{true, in.key, in.value, in.flags};
  }
  LeafElem e;
  if (!ref.page.IsLeaf() || !ref.page.Leaf(static_cast<size_t>(ref.index), &e)) {
    bucket_->tx_->MarkCorrupt("page " + std::to_string(ref.page.id()) + ": malformed leaf element");
    return {};
  }
  return Item{true, e.key, e.value, e.flags};
}

Item Cursor::finish(Item it) const {
  if (it.found && it.IsBucket()) it.value = std::string_view();
  return it;
}

Item Cursor::next() {
  while (true) {
    int i;
    for (i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
      ElemRef& e = stack_[static_cast<size_t>(i)];
      if (e.index < e.Count() - 1) {
        ++e.index;
        break;
      }
    }
    if (i == -1) return {};
    stack_.resize(static_cast<size_t>(i) + 1);
    descend(false);
    if (stack_.empty()) return {};
    if (stack_.back().Count() == 0) continue;
    return keyValue();
  }
}

Item Cursor::First() {
  stack_.clear();
  if (!push(bucket_->root_, false)) return {};
  descend(false);
  if (stack_.empty()) return {};
  if (stack_.back().Count() == 0) return finish(next());
  return finish(keyValue());
}

Item Cursor::Last() {
  stack_.clear();
  if (!push(bucket_->root_, true)) return {};
  descend(true);
  if (stack_.empty()) return {};
  if (stack_.back().Count() == 0) return Prev();
  return finish(keyValue());
}

Item Cursor::Next() { return finish(next()); }

Item Cursor::Prev() {
  while (true) {
    int i;
    for (i = static_cast<int>(stack_.size()) - 1; i >= 0; --i) {
      ElemRef& e = stack_[static_cast<size_t>(i)];
      if (e.index > 0) {
        --e.index;
        break;
      }
    }
    if (i < 0) {
      stack_.clear();
      return {};
    }
    stack_.resize(static_cast<size_t>(i) + 1);
    descend(true);
    if (stack_.empty()) return {};
    if (stack_.back().Count() == 0) continue;
    return finish(keyValue());
  }
}

Item Cursor::Seek(std::string_view key) {
  Item it = seek(key);
  if (stack_.empty()) return {};
  ElemRef& ref = stack_.back();
  if (ref.index >= ref.Count()) it = next();
  return finish(it);
}

Item Cursor::seek(std::string_view key) {
  stack_.clear();
  search(key, bucket_->root_);
  return keyValue();
}

void Cursor::search(std::string_view key, Pgid pgid) {
  Tx* tx = bucket_->tx_;
  if (!push(pgid, false)) {
    stack_.clear();
    return;
  }
  while (true) {
    ElemRef& e = stack_.back();
    if (e.IsLeaf()) {
      nsearch(key);
      return;
    }
    int count = e.Count();
    if (count == 0) {
      tx->MarkCorrupt("branch without children");
      stack_.clear();
      return;
    }
    int index;
    if (e.node != nullptr) {
      auto& in = e.node->inodes_;
      auto it = std::lower_bound(in.begin(), in.end(), key,
                                 [](const INode& n, std::string_view k) { return std::string_view(n.key) < k; });
      index = static_cast<int>(it - in.begin());
      bool exact = it != in.end() && it->key == key;
      if (!exact && index > 0) --index;
      if (index >= count) index = count - 1;
    } else {
      index = e.page.BranchSearch(key);
      if (index < 0) {
        tx->MarkCorrupt("page " + std::to_string(e.page.id()) + ": malformed branch element");
        stack_.clear();
        return;
      }
    }
    e.index = index;
    Pgid child = 0;
    if (!childOf(tx, this, e.page, e.node, index, &child) || !push(child, false)) {
      stack_.clear();
      return;
    }
  }
}

void Cursor::nsearch(std::string_view key) {
  ElemRef& e = stack_.back();
  if (e.node != nullptr) {
    auto& in = e.node->inodes_;
    auto it = std::lower_bound(in.begin(), in.end(), key,
                               [](const INode& n, std::string_view k) { return std::string_view(n.key) < k; });
    e.index = static_cast<int>(it - in.begin());
    return;
  }
  int index = e.page.LeafLowerBound(key);
  if (index < 0) {
    bucket_->tx_->MarkCorrupt("page " + std::to_string(e.page.id()) + ": malformed leaf element");
    stack_.clear();
    return;
  }
  e.index = index;
}

Node* Cursor::node() {
  if (stack_.empty()) return nullptr;
  ElemRef& top = stack_.back();
  if (top.node != nullptr && top.IsLeaf()) return top.node;
  Node* n = stack_[0].node;
  if (n == nullptr) n = bucket_->GetNode(stack_[0].page.id(), nullptr);
  for (size_t i = 0; i + 1 < stack_.size(); ++i) {
    if (stack_[i].index < 0 || static_cast<size_t>(stack_[i].index) >= n->inodes_.size()) return nullptr;
    n = n->ChildAt(static_cast<size_t>(stack_[i].index));
  }
  return n;
}

base::Status Cursor::Delete() {
  Tx* tx = bucket_->tx_;
  if (!tx->writable()) return base::Err(kErrTxNotWritable);
  Item it = keyValue();
  if (!it) return base::Status::Ok();
  if (it.IsBucket()) return base::Err(kErrIncompatibleValue);
  std::string key(it.key);
  Node* n = node();
  if (n == nullptr) return tx->Corruption().ok() ? base::Err(kErrInvalid) : tx->Corruption();
  n->Del(key);
  return base::Status::Ok();
}

}  // namespace wm::store::bolt
