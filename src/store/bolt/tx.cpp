#include "store/bolt/tx.h"

#include <algorithm>

#include "base/check.h"
#include "base/try.h"
#include "base/write_all.h"
#include "store/bolt/db.h"
#include "store/bolt/errors.h"
#include "store/bolt/freelist.h"

namespace wm::store::bolt {

Tx::Tx(DB* db, bool writable, const Meta& meta, std::shared_ptr<Mapping> map, uint64_t file_size)
    : db_(db),
      writable_(writable),
      meta_(meta),
      root_(this, meta.root, meta.sequence),
      map_(std::move(map)),
      file_size_(file_size) {
  if (map_) {
    map_data_ = map_->data;
    map_limit_ = std::min<uint64_t>(file_size_, map_->len);
    map_pages_ = map_limit_ / meta_.page_size;
  }
}

Tx::~Tx() { Rollback(); }

void Tx::MarkCorrupt(const std::string& what) {
  if (corrupt_.empty()) corrupt_ = what;
}

base::Status Tx::Corruption() const {
  if (corrupt_.empty()) return base::Status::Ok();
  return base::Err(kErrInvalid.code, std::string(kErrInvalid) + ": " + corrupt_);
}

Node* Tx::NewNode(Bucket* bucket, Node* parent) {
  arena_.push_back(std::make_unique<Node>(bucket, parent));
  return arena_.back().get();
}

void Tx::FreePage(Pgid id, uint32_t overflow) {
  // Pages past the high-water mark are never handed out, so only a damaged
  // tree can name them; freeing them would write a freelist that no longer loads.
  if (id + overflow >= meta_.pgid) {
    MarkCorrupt("page " + std::to_string(id) + ": freed beyond the high-water mark");
    return;
  }
  db_->freelist_.Free(meta_.txid, id, overflow);
}

PageRef Tx::badPage(Pgid id, const char* what) {
  MarkCorrupt("page " + std::to_string(id) + ": " + what);
  return PageRef();
}

base::Result<uint8_t*> Tx::Allocate(size_t count, Pgid* id) {
  WM_ASSERT(count > 0, "allocation of no pages");
  Pgid pid = db_->freelist_.Allocate(meta_.txid, count);
  if (pid == 0) {
    pid = meta_.pgid;
    db_->noteAllocation(pid, count);
    meta_.pgid += count;
  }
  WM_ASSERT(pid >= 2 && pid + count <= meta_.pgid, "allocated pages outside the data pages below the high-water mark");
  WM_ASSERT(pages_.count(pid) == 0, "page allocated twice in one transaction");
  std::vector<uint8_t> buf(count * meta_.page_size, 0);
  WritePageHeader(buf.data(), pid, 0, 0, static_cast<uint32_t>(count - 1));
  auto& slot = pages_[pid];
  slot = std::move(buf);
  *id = pid;
  return slot.data();
}

void Tx::close() {
  if (!open_) return;
  open_ = false;
  if (writable_) {
    if (writer_lock_.owns_lock()) writer_lock_.unlock();
  } else {
    db_->endRead(meta_.txid);
  }
  map_.reset();
  map_data_ = nullptr;
  map_limit_ = 0;
  map_pages_ = 0;
}

void Tx::Rollback() {
  if (!open_) return;
  if (writable_) db_->freelist_.Rollback(meta_.txid);
  close();
}

base::Status Tx::writePages() {
  uint64_t ps = meta_.page_size;
  for (const auto& [id, buf] : pages_) WM_TRY(base::WriteAllAt(db_->fd_.get(), buf, id * ps));
  return db_->sync();
}

base::Status Tx::Commit() {
  if (!open_) return base::Err(kErrTxClosed);
  if (!writable_) return base::Err(kErrTxNotWritable);
  auto abort = [&](base::Status s) {
    Rollback();
    return s;
  };
  if (!corrupt_.empty()) return abort(Corruption());
  if (arena_.empty()) {
    // Nothing was materialised, so nothing changed: leave the file as it is.
    Rollback();
    return base::Status::Ok();
  }

  Pgid opgid = meta_.pgid;
  root_.Rebalance();
  base::Status s = root_.Spill();
  if (!s.ok()) return abort(s);
  if (!corrupt_.empty()) return abort(Corruption());
  meta_.root = root_.root_;
  meta_.sequence = root_.sequence_;

  // The new freelist replaces the old one.
  PageRef old = Page(meta_.freelist);
  FreePage(meta_.freelist, old.valid() ? old.overflow() : 0);
  if (!corrupt_.empty()) return abort(Corruption());
  if (!db_->freelist_.error().empty()) {
    return abort(base::Err(kErrInvalid.code, std::string(kErrInvalid) + ": " + db_->freelist_.error()));
  }
  size_t fl_pages = db_->freelist_.Size() / meta_.page_size + 1;
  Pgid fl_id = 0;
  auto fl_buf = Allocate(fl_pages, &fl_id);
  if (!fl_buf.ok()) return abort(fl_buf.error());
  db_->freelist_.Write(*fl_buf);
  meta_.freelist = fl_id;

  if (meta_.pgid > opgid) {
    s = db_->grow((meta_.pgid + 1) * meta_.page_size);
    if (!s.ok()) return abort(s);
  }
  s = writePages();
  if (!s.ok()) return abort(s);

  std::vector<uint8_t> mp(meta_.page_size, 0);
  meta_.WritePage(mp.data());
  s = base::WriteAllAt(db_->fd_.get(), mp, (meta_.txid % 2) * meta_.page_size);
  if (!s.ok()) return abort(s);
  s = db_->sync();
  if (!s.ok()) return abort(s);

  db_->freelist_.Committed(meta_.txid);
  db_->publish(meta_);
  close();
  return base::Status::Ok();
}

// ---- consistency check ----

namespace {

struct Walk {
  Tx* tx;
  std::map<Pgid, int>* reachable;
  const std::vector<Pgid>* freed;
  std::vector<std::string>* errs;
  std::string prev;
  bool have_prev = false;
  std::vector<std::string> nested;  // values of nested buckets, in key order

  void err(const std::string& e) { errs->push_back(e); }

  void leafKeys(const PageRef& p, std::string_view lower, bool has_lower, const std::string& where) {
    for (size_t i = 0; i < p.count(); ++i) {
      LeafElem e;
      if (!p.Leaf(i, &e)) {
        err(where + ": malformed leaf element " + std::to_string(i));
        return;
      }
      if (e.key.empty()) err(where + ": empty key");
      if (i == 0 && has_lower && e.key < lower) err(where + ": first key below its branch key");
      if (have_prev && !(prev < e.key)) err(where + ": keys out of order");
      prev.assign(e.key);
      have_prev = true;
      if ((e.flags & kBucketLeafFlag) != 0) nested.emplace_back(e.value);
    }
  }

  void page(Pgid id, std::string_view lower, bool has_lower, int depth) {
    std::string where = "page " + std::to_string(id);
    if (depth > 64) {
      err(where + ": tree too deep");
      return;
    }
    if (id >= tx->meta().pgid) {
      err(where + ": out of bounds: " + std::to_string(tx->meta().pgid));
      return;
    }
    PageRef p = tx->Page(id);
    if (!p.valid()) {
      err(where + ": unreadable");
      return;
    }
    for (Pgid i = 0; i <= p.overflow(); ++i) {
      if (reachable->count(id + i) != 0) {
        err("page " + std::to_string(id + i) + ": multiple references");
        return;
      }
      (*reachable)[id + i] = 1;
    }
    if (std::binary_search(freed->begin(), freed->end(), id)) err(where + ": reachable freed");
    if (!p.ElementsFit()) {
      err(where + ": element table exceeds page");
      return;
    }
    if (p.IsLeaf()) {
      leafKeys(p, lower, has_lower, where);
    } else if (p.IsBranch()) {
      std::string last;
      for (size_t i = 0; i < p.count(); ++i) {
        BranchElem e;
        if (!p.Branch(i, &e)) {
          err(where + ": malformed branch element " + std::to_string(i));
          return;
        }
        if (i > 0 && !(last < e.key)) err(where + ": keys out of order");
        if (i == 0 && has_lower && e.key < lower) err(where + ": first key below its branch key");
        last.assign(e.key);
        std::string key(e.key);
        page(e.pgid, key, true, depth + 1);
      }
    } else {
      err(where + ": invalid type");
    }
  }
};

}  // namespace

void Tx::checkBucket(Bucket* b, std::map<Pgid, int>& reachable, const std::vector<Pgid>& freed,
                     std::vector<std::string>& errs, int depth) {
  if (depth > 64) {
    errs.push_back("buckets nested too deep");
    return;
  }
  Walk w{this, &reachable, &freed, &errs, {}, false, {}};
  if (b->root_ == 0) {
    if (!b->page_.valid() || !b->page_.ElementsFit()) {
      errs.push_back("inline bucket: malformed page");
      return;
    }
    w.leafKeys(b->page_, {}, false, "inline bucket");
  } else {
    w.page(b->root_, {}, false, 0);
  }
  for (const std::string& v : w.nested) {
    std::unique_ptr<Bucket> child = b->OpenChild(v);
    if (child == nullptr) {
      errs.push_back("nested bucket: malformed header");
      continue;
    }
    checkBucket(child.get(), reachable, freed, errs, depth + 1);
  }
}

std::vector<std::string> Tx::Check() {
  std::vector<std::string> errs;
  std::vector<Pgid> freed;
  std::map<Pgid, int> reachable;
  reachable[0] = 1;
  reachable[1] = 1;
  PageRef fl = Page(meta_.freelist);
  if (!fl.valid()) {
    errs.push_back("freelist page " + std::to_string(meta_.freelist) + ": unreadable");
  } else {
    for (Pgid i = 0; i <= fl.overflow(); ++i) reachable[meta_.freelist + i] = 1;
    auto ids = Freelist::ParseIds(fl);
    if (!ids.ok()) {
      errs.push_back("freelist page " + std::to_string(meta_.freelist) + ": malformed");
    } else {
      freed = std::move(*ids);
      for (size_t i = 0; i < freed.size(); ++i) {
        if (i > 0 && freed[i] == freed[i - 1]) errs.push_back("page " + std::to_string(freed[i]) + ": already freed");
        if (freed[i] < 2 || freed[i] >= meta_.pgid) errs.push_back("page " + std::to_string(freed[i]) + ": freed id out of range");
        if (reachable.count(freed[i]) != 0) errs.push_back("page " + std::to_string(freed[i]) + ": reachable freed");
      }
    }
  }
  checkBucket(&root_, reachable, freed, errs, 0);
  for (Pgid i = 0; i < meta_.pgid; ++i) {
    if (reachable.count(i) == 0 && !std::binary_search(freed.begin(), freed.end(), i)) {
      errs.push_back("page " + std::to_string(i) + ": unreachable unfreed");
    }
  }
  return errs;
}

}  // namespace wm::store::bolt
