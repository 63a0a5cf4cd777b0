#include "store/bolt/freelist.h"

#include <algorithm>

#include "base/check.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {

static void mergeInto(std::vector<Pgid>& dst, std::vector<Pgid> src) {
  std::sort(src.begin(), src.end());
  std::vector<Pgid> out;
  out.reserve(dst.size() + src.size());
  std::merge(dst.begin(), dst.end(), src.begin(), src.end(), std::back_inserter(out));
  dst.swap(out);
}

base::Result<std::vector<Pgid>> Freelist::ParseIds(PageRef p) {
  if (!p.valid() || (p.flags() & kFreelistPageFlag) == 0) return base::Err(kErrInvalid);
  size_t idx = 0;
  uint64_t count = p.count();
  if (count == 0xFFFF) {
    if (p.len() < kPageHeaderSize + 8) return base::Err(kErrInvalid);
    count = Load64(p.data() + kPageHeaderSize);
    idx = 1;
  }
  if (count > (p.len() - kPageHeaderSize) / 8 || kPageHeaderSize + (idx + count) * 8 > p.len()) {
    return base::Err(kErrInvalid);
  }
  std::vector<Pgid> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = Load64(p.data() + kPageHeaderSize + (idx + i) * 8);
  std::sort(ids.begin(), ids.end());
  return ids;
}

base::Status Freelist::Read(PageRef p, Pgid high_water) {
  auto ids = ParseIds(p);
  if (!ids.ok()) return ids.error();
  for (size_t i = 0; i < ids->size(); ++i) {
    Pgid id = (*ids)[i];
    if (id < 2 || id >= high_water || (i > 0 && (*ids)[i - 1] == id)) return base::Err(kErrInvalid);
  }
  ids_ = std::move(*ids);
  pending_.clear();
  pending_set_.clear();
  allocs_.clear();
  error_.clear();
  assertConsistent();
  return base::Status::Ok();
}

void Freelist::assertConsistent() const {
#if WM_CHECKS_ENABLED
  for (size_t i = 0; i < ids_.size(); ++i) {
    WM_ASSERT(ids_[i] >= 2, "a meta page is on the freelist");
    WM_ASSERT(i == 0 || ids_[i - 1] < ids_[i], "free ids not strictly ascending");
    WM_ASSERT(pending_set_.count(ids_[i]) == 0, "a page is both free and pending");
  }
  size_t pending = 0;
  for (const auto& [txid, ids] : pending_) {
    pending += ids.size();
    for (Pgid id : ids) WM_ASSERT(id >= 2, "a meta page is pending");
  }
  WM_ASSERT(pending == pending_set_.size(), "pending list and pending set disagree");
#endif
}

size_t Freelist::Count() const {
  size_t n = ids_.size();
  for (const auto& [txid, ids] : pending_) n += ids.size();
  return n;
}

size_t Freelist::Size() const {
  size_t n = Count();
  if (n >= 0xFFFF) ++n;
  return kPageHeaderSize + 8 * n;
}

std::vector<Pgid> Freelist::AllIds() const {
  std::vector<Pgid> all = ids_;
  for (const auto& [txid, ids] : pending_) mergeInto(all, ids);
  return all;
}

void Freelist::Write(uint8_t* buf) const {
  std::vector<Pgid> all = AllIds();
  size_t n = all.size();
  uint8_t* out = buf + kPageHeaderSize;
  uint16_t count;
  if (n < 0xFFFF) {
    count = static_cast<uint16_t>(n);
  } else {
    count = 0xFFFF;
    Store64(out, n);
    out += 8;
  }
  Store16(buf + 8, kFreelistPageFlag);
  Store16(buf + 10, count);
  for (size_t i = 0; i < n; ++i) Store64(out + 8 * i, all[i]);
}

Pgid Freelist::Allocate(Txid txid, size_t n) {
  if (n == 0 || ids_.empty()) return 0;
  Pgid initial = 0, previd = 0;
  for (size_t i = 0; i < ids_.size(); ++i) {
    Pgid id = ids_[i];
    if (previd == 0 || id - previd != 1) initial = id;
    if (id - initial + 1 == n) {
      size_t start = i + 1 - n;
      auto& log = allocs_[txid];
      for (size_t k = 0; k < n; ++k) log.push_back(initial + k);
      ids_.erase(ids_.begin() + start, ids_.begin() + i + 1);
      WM_ASSERT(initial >= 2, "allocated a meta page");
      return initial;
    }
    previd = id;
  }
  return 0;
}

bool Freelist::IsFree(Pgid id) const {
  if (std::binary_search(ids_.begin(), ids_.end(), id)) return true;
  return pending_set_.count(id) != 0;
}

void Freelist::Free(Txid txid, Pgid first, uint32_t overflow) {
  if (first < 2) {
    error_ = "page " + std::to_string(first) + ": cannot free a meta page";
    return;
  }
  auto& pend = pending_[txid];
  for (Pgid id = first; id <= first + overflow; ++id) {
    if (std::binary_search(ids_.begin(), ids_.end(), id) || !pending_set_.insert(id).second) {
      error_ = "page " + std::to_string(id) + ": already freed";
      continue;
    }
    pend.push_back(id);
  }
  assertConsistent();
}

void Freelist::Release(Txid upto) {
  std::vector<Pgid> released;
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= upto;) {
    for (Pgid id : it->second) pending_set_.erase(id);
    released.insert(released.end(), it->second.begin(), it->second.end());
    it = pending_.erase(it);
  }
  if (!released.empty()) mergeInto(ids_, std::move(released));
  assertConsistent();
}

void Freelist::Rollback(Txid txid) {
  auto pit = pending_.find(txid);
  if (pit != pending_.end()) {
    for (Pgid id : pit->second) pending_set_.erase(id);
    pending_.erase(pit);
  }
  auto it = allocs_.find(txid);
  if (it != allocs_.end()) {
    mergeInto(ids_, std::move(it->second));
    allocs_.erase(it);
  }
  error_.clear();
  assertConsistent();
}

void Freelist::Committed(Txid txid) { allocs_.erase(txid); }

}  // namespace wm::store::bolt
