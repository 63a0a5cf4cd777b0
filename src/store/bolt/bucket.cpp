#include "store/bolt/bucket.h"

#include "base/try.h"
#include "store/bolt/errors.h"
#include "store/bolt/node.h"
#include "store/bolt/tx.h"

namespace wm::store::bolt {

namespace {

base::Status corruptionOr(Tx* tx, const ErrorText& fallback) {
  base::Status s = tx->Corruption();
  return s.ok() ? base::Status(base::Err(fallback)) : s;
}

}  // namespace

void Bucket::PageNode(Pgid id, PageRef* page, Node** node) {
  *node = nullptr;
  *page = PageRef();
  if (root_ == 0) {
    if (id != 0) {
      tx_->MarkCorrupt("inline bucket refers to page " + std::to_string(id));
      return;
    }
    if (root_node_ != nullptr) {
      *node = root_node_;
    } else {
      *page = page_;
      if (!page_.valid()) tx_->MarkCorrupt("inline bucket without a page");
    }
    return;
  }
  if (!nodes_.empty()) {
    auto it = nodes_.find(id);
    if (it != nodes_.end()) {
      *node = it->second;
      return;
    }
  }
  *page = tx_->Page(id);
}

Node* Bucket::GetNode(Pgid pgid, Node* parent) {
  auto it = nodes_.find(pgid);
  if (it != nodes_.end()) return it->second;
  Node* n = tx_->NewNode(this, parent);
  if (parent == nullptr) {
    root_node_ = n;
  } else {
    parent->children_.push_back(n);
  }
  PageRef p = (root_ == 0 && page_.valid()) ? page_ : tx_->Page(pgid);
  if (!p.valid()) {
    n->is_leaf_ = true;
  } else if ((p.flags() & (kLeafPageFlag | kBranchPageFlag)) == 0 || !n->Read(p)) {
    tx_->MarkCorrupt("page " + std::to_string(pgid) + ": malformed page");
    n->pgid_ = 0;
  }
  nodes_[pgid] = n;
  return n;
}

std::unique_ptr<Bucket> Bucket::OpenChild(std::string_view value) {
  if (value.size() < kBucketHeaderSize) {
    tx_->MarkCorrupt("malformed bucket header");
    return nullptr;
  }
  const auto* v = reinterpret_cast<const uint8_t*>(value.data());
  auto child = std::make_unique<Bucket>(tx_, Load64(v), Load64(v + 8));
  if (child->root_ == 0) {
    if (value.size() < kBucketHeaderSize + kPageHeaderSize) {
      tx_->MarkCorrupt("malformed inline bucket");
      return nullptr;
    }
    child->inline_value_.assign(value);
    child->page_ = PageRef(reinterpret_cast<const uint8_t*>(child->inline_value_.data()) + kBucketHeaderSize,
                           child->inline_value_.size() - kBucketHeaderSize);
    if (!child->page_.IsLeaf() || !child->page_.ElementsFit()) {
      tx_->MarkCorrupt("malformed inline bucket");
      return nullptr;
    }
  }
  return child;
}

Bucket* Bucket::GetBucket(std::string_view name) {
  auto found = buckets_.find(name);
  if (found != buckets_.end()) return found->second.get();
  Cursor c(this);
  Item it = c.seek(name);
  if (!it || it.key != name || !it.IsBucket()) return nullptr;
  auto child = OpenChild(it.value);
  if (child == nullptr) return nullptr;
  Bucket* out = child.get();
  buckets_.emplace(std::string(name), std::move(child));
  return out;
}

base::Result<Bucket*> Bucket::CreateBucket(std::string_view name) {
  if (!tx_->writable()) return base::Err(kErrTxNotWritable);
  if (name.empty()) return base::Err(kErrBucketNameRequired);
  if (name.size() > kMaxKeySize) return base::Err(kErrKeyTooLarge);
  Cursor c(this);
  Item it = c.seek(name);
  if (!tx_->Corruption().ok()) return tx_->Corruption().error();
  if (it && it.key == name) {
    return base::Err(it.IsBucket() ? kErrBucketExists : kErrIncompatibleValue);
  }
  // An empty inline bucket: zero header, then a leaf page header with no elements.
  std::string value(kBucketHeaderSize + kPageHeaderSize, '\0');
  Store16(reinterpret_cast<uint8_t*>(value.data()) + kBucketHeaderSize + 8, kLeafPageFlag);
  Node* n = c.node();
  if (n == nullptr) return corruptionOr(tx_, kErrInvalid).error();
  n->Put(name, std::string(name), std::move(value), 0, kBucketLeafFlag);
  // A bucket holding nested buckets is never inline: stop using the inline page.
  page_ = PageRef();
  Bucket* child = GetBucket(name);
  if (child == nullptr) return corruptionOr(tx_, kErrInvalid).error();
  return child;
}

base::Result<Bucket*> Bucket::CreateBucketIfNotExists(std::string_view name) {
  auto r = CreateBucket(name);
  if (r.code() == ErrorCode::kAlreadyExists) {
    Bucket* b = GetBucket(name);
    if (b == nullptr) return corruptionOr(tx_, kErrInvalid).error();
    return b;
  }
  return r;
}

base::Status Bucket::DeleteBucket(std::string_view name) {
  if (!tx_->writable()) return base::Err(kErrTxNotWritable);
  Cursor c(this);
  Item it = c.seek(name);
  if (!tx_->Corruption().ok()) return tx_->Corruption();
  if (!it || it.key != name) return base::Err(kErrBucketNotFound);
  if (!it.IsBucket()) return base::Err(kErrIncompatibleValue);
  std::string key(name);
  Bucket* child = GetBucket(key);
  if (child == nullptr) return corruptionOr(tx_, kErrInvalid);

  std::vector<std::string> nested;
  WM_TRY(child->ForEach([&](std::string_view k, std::string_view, bool is_bucket) {
    if (is_bucket) nested.emplace_back(k);
    return base::Status::Ok();
  }));
  for (const auto& k : nested) {
    base::Status d = child->DeleteBucket(k);
    if (!d.ok()) return base::Err(d.code(), "delete bucket: " + d.message());
  }

  auto handle = buckets_.extract(key);
  child->nodes_.clear();
  child->root_node_ = nullptr;
  child->Free();
  tx_->Retire(std::move(handle.mapped()));

  c.seek(key);
  Node* n = c.node();
  if (n == nullptr) return corruptionOr(tx_, kErrInvalid);
  n->Del(key);
  return base::Status::Ok();
}

std::optional<std::string_view> Bucket::Get(std::string_view key) {
  if (nodes_.empty()) return getFromPages(key);
  Cursor c(this);
  Item it = c.seek(key);
  if (!it || it.IsBucket() || it.key != key) return std::nullopt;
  return it.value;
}

// While no node of this bucket is materialised its pages are all there is, so
// a lookup walks them straight down from the root (as Cursor::search does,
// with the same checks) without keeping a path.
std::optional<std::string_view> Bucket::getFromPages(std::string_view key) {
  PageRef p = page_;
  if (root_ != 0) {
    p = tx_->Page(root_);
  } else if (!p.valid()) {
    tx_->MarkCorrupt("inline bucket without a page");
  }
  for (size_t depth = 1; p.valid(); ++depth) {
    if ((p.flags() & (kBranchPageFlag | kLeafPageFlag)) == 0 || !p.ElementsFit()) {
      tx_->MarkCorrupt("page " + std::to_string(p.id()) + ": invalid page type");
      break;
    }
    if (p.IsLeaf()) {
      int index = p.LeafLowerBound(key);
      LeafElem e;
      if (index < 0 || (index < p.count() && !p.Leaf(static_cast<size_t>(index), &e))) {
        tx_->MarkCorrupt("page " + std::to_string(p.id()) + ": malformed leaf element");
        break;
      }
      if (index == p.count() || (e.flags & kBucketLeafFlag) != 0 || e.key != key) break;
      return e.value;
    }
    if (p.count() == 0) {
      tx_->MarkCorrupt("branch without children");
      break;
    }
    int index = p.BranchSearch(key);
    BranchElem e;
    if (index < 0 || !p.Branch(static_cast<size_t>(index), &e)) {
      tx_->MarkCorrupt("page " + std::to_string(p.id()) + ": malformed branch element");
      break;
    }
    if (root_ == 0) {
      tx_->MarkCorrupt("inline bucket refers to page " + std::to_string(e.pgid));
      break;
    }
    if (depth >= kMaxTreeDepth) {
      tx_->MarkCorrupt("page " + std::to_string(e.pgid) + ": tree too deep");
      break;
    }
    p = tx_->Page(e.pgid);
  }
  return std::nullopt;
}

base::Status Bucket::Put(std::string_view key, std::string_view value) {
  if (!tx_->writable()) return base::Err(kErrTxNotWritable);
  if (key.empty()) return base::Err(kErrKeyRequired);
  if (key.size() > kMaxKeySize) return base::Err(kErrKeyTooLarge);
  if (value.size() > kMaxValueSize) return base::Err(kErrValueTooLarge);
  std::string k(key), v(value);
  Cursor c(this);
  Item it = c.seek(k);
  if (!tx_->Corruption().ok()) return tx_->Corruption();
  if (it && it.key == k && it.IsBucket()) return base::Err(kErrIncompatibleValue);
  Node* n = c.node();
  if (n == nullptr) return corruptionOr(tx_, kErrInvalid);
  n->Put(k, k, std::move(v), 0, 0);
  return base::Status::Ok();
}

base::Status Bucket::Delete(std::string_view key) {
  if (!tx_->writable()) return base::Err(kErrTxNotWritable);
  std::string k(key);
  Cursor c(this);
  Item it = c.seek(k);
  if (!tx_->Corruption().ok()) return tx_->Corruption();
  if (!it || it.key != k) return base::Status::Ok();
  if (it.IsBucket()) return base::Err(kErrIncompatibleValue);
  Node* n = c.node();
  if (n == nullptr) return corruptionOr(tx_, kErrInvalid);
  n->Del(k);
  return base::Status::Ok();
}

base::Status Bucket::SetSequence(uint64_t v) {
  if (!tx_->writable()) return base::Err(kErrTxNotWritable);
  if (root_node_ == nullptr) GetNode(root_, nullptr);
  sequence_ = v;
  return base::Status::Ok();
}

base::Result<uint64_t> Bucket::NextSequence() {
  if (!tx_->writable()) return base::Err(kErrTxNotWritable);
  if (root_node_ == nullptr) GetNode(root_, nullptr);
  return ++sequence_;
}

base::Status Bucket::ForEach(
    const std::function<base::Status(std::string_view, std::string_view, bool)>& fn) {
  Cursor c(this);
  for (Item it = c.First(); it; it = c.Next()) WM_TRY(fn(it.key, it.value, it.IsBucket()));
  return tx_->Corruption();
}

void Bucket::Rebalance() {
  std::vector<std::pair<Pgid, Node*>> snapshot(nodes_.begin(), nodes_.end());
  for (auto& [id, n] : snapshot) {
    auto it = nodes_.find(id);
    if (it != nodes_.end() && it->second == n) n->Rebalance();
  }
  for (auto& [name, child] : buckets_) child->Rebalance();
}

bool Bucket::Inlineable() const {
  const Node* n = root_node_;
  if (n == nullptr || !n->is_leaf_) return false;
  size_t size = kPageHeaderSize;
  for (const INode& in : n->inodes_) {
    size += kElementSize + in.key.size() + in.value.size();
    if ((in.flags & kBucketLeafFlag) != 0) return false;
    if (size > tx_->page_size() / 4) return false;
  }
  return true;
}

std::string Bucket::WriteInline() const {
  std::string value(kBucketHeaderSize + root_node_->Size(), '\0');
  auto* v = reinterpret_cast<uint8_t*>(value.data());
  Store64(v, root_);
  Store64(v + 8, sequence_);
  root_node_->Write(v + kBucketHeaderSize);
  return value;
}

base::Status Bucket::Spill() {
  for (auto& [name, child] : buckets_) {
    std::string value;
    if (child->Inlineable()) {
      child->Free();
      value = child->WriteInline();
    } else {
      WM_TRY(child->Spill());
      value.assign(kBucketHeaderSize, '\0');
      auto* v = reinterpret_cast<uint8_t*>(value.data());
      Store64(v, child->root_);
      Store64(v + 8, child->sequence_);
    }
    if (child->root_node_ == nullptr) continue;
    Cursor c(this);
    Item it = c.seek(name);
    if (!it || it.key != name || !it.IsBucket()) return base::Err("misplaced bucket header: " + name);
    Node* n = c.node();
    if (n == nullptr) return corruptionOr(tx_, kErrInvalid);
    n->Put(name, name, std::move(value), 0, kBucketLeafFlag);
  }
  if (root_node_ == nullptr) return base::Status::Ok();
  WM_TRY(root_node_->Spill());
  root_node_ = root_node_->Root();
  root_ = root_node_->pgid_;
  return base::Status::Ok();
}

static void freeTree(Bucket* b, Pgid id, int depth) {
  if (depth > 64) return;
  PageRef p;
  Node* n = nullptr;
  b->PageNode(id, &p, &n);
  if (n != nullptr) {
    if (!n->is_leaf_) {
      for (const INode& in : n->inodes_) freeTree(b, in.pgid, depth + 1);
    }
    n->Free();
    return;
  }
  if (!p.valid()) return;
  if (p.IsBranch() && p.ElementsFit()) {
    for (size_t i = 0; i < p.count(); ++i) {
      BranchElem e;
      if (p.Branch(i, &e)) freeTree(b, e.pgid, depth + 1);
    }
  }
  b->tx_->FreePage(id, p.overflow());
}

void Bucket::Free() {
  if (root_ == 0) return;
  freeTree(this, root_, 0);
  root_ = 0;
}

}  // namespace wm::store::bolt
