// Page: the on-disk unit of the data file. A page starts with a 16-byte header
// (id, flags, count, overflow) followed by elements whose layout depends on the
// page kind. This file holds the byte-level constants, little-endian loads and
// stores (through memcpy), and PageRef, a bounds-checked read-only view of one
// page image (in the file mapping, in a transaction's dirty buffer, or embedded
// in an inline bucket value).
//
// Thread rules: PageRef is a plain view; it is valid as long as the memory it
// points to (see the owner that handed it out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/check.h"

namespace wm::store::bolt {

using Pgid = uint64_t;
using Txid = uint64_t;

inline constexpr size_t kPageHeaderSize = 16;
inline constexpr size_t kElementSize = 16;  // branch and leaf elements
inline constexpr size_t kBucketHeaderSize = 16;
inline constexpr size_t kMetaSize = 64;

inline constexpr uint16_t kBranchPageFlag = 0x01;
inline constexpr uint16_t kLeafPageFlag = 0x02;
inline constexpr uint16_t kMetaPageFlag = 0x04;
inline constexpr uint16_t kFreelistPageFlag = 0x10;

inline constexpr uint32_t kBucketLeafFlag = 0x01;

inline constexpr size_t kMaxKeySize = 32768;
inline constexpr uint64_t kMaxValueSize = (1ull << 31) - 2;
inline constexpr size_t kMinKeysPerPage = 2;
inline constexpr size_t kMaxElementsPerPage = 0xFFFE;
// Deepest page path from a bucket's root that readers follow; deeper means damage.
inline constexpr size_t kMaxTreeDepth = 64;

inline uint16_t Load16(const uint8_t* p) {
  uint8_t b[2];
  std::memcpy(b, p, 2);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t Load32(const uint8_t* p) {
  uint8_t b[4];
  std::memcpy(b, p, 4);
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}
inline uint64_t Load64(const uint8_t* p) {
  return uint64_t(Load32(p)) | uint64_t(Load32(p + 4)) << 32;
}
inline void Store16(uint8_t* p, uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  std::memcpy(p, b, 2);
}
inline void Store32(uint8_t* p, uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  std::memcpy(p, b, 4);
}
inline void Store64(uint8_t* p, uint64_t v) {
  Store32(p, uint32_t(v));
  Store32(p + 4, uint32_t(v >> 32));
}

// Byte-wise key order: a shorter key that is a prefix of a longer one sorts first.
// Keys of 8 bytes or more (such as big-endian sequence numbers) are told apart
// by their first 8 bytes read as one big-endian word, without a call.
inline int CompareKeys(std::string_view a, std::string_view b) {
  if (a.size() >= 8 && b.size() >= 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
  }
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct LeafElem {
  uint32_t flags = 0;
  std::string_view key;
  std::string_view value;
};

struct BranchElem {
  std::string_view key;
  Pgid pgid = 0;
};

// A read-only view of one page image of `len` bytes (the page and its overflow
// slots, or the rest of an inline bucket value). Element accessors check every
// offset against `len` and return false for malformed pages instead of reading
// out of bounds.
class PageRef {
 public:
  PageRef() = default;
  PageRef(const uint8_t* data, size_t len) : data_(data), len_(len) {}

  bool valid() const { return data_ != nullptr && len_ >= kPageHeaderSize; }
  const uint8_t* data() const { return data_; }
  size_t len() const { return len_; }

  Pgid id() const { return Load64(data_); }
  uint16_t flags() const { return Load16(data_ + 8); }
  uint16_t count() const { return Load16(data_ + 10); }
  uint32_t overflow() const { return Load32(data_ + 12); }
  bool IsLeaf() const { return (flags() & kLeafPageFlag) != 0; }
  bool IsBranch() const { return (flags() & kBranchPageFlag) != 0; }

  // True iff the element table of `count()` entries fits in the page.
  bool ElementsFit() const { return kPageHeaderSize + size_t(count()) * kElementSize <= len_; }

  // Reads leaf element i. Returns false when i or the element's data lie outside the page.
  // REQUIRES: IsLeaf() (callers check the kind of a page before reading elements).
  bool Leaf(size_t i, LeafElem* out) const {
    WM_ASSERT(valid() && IsLeaf(), "leaf element read from a page that is not a leaf");
    size_t at = kPageHeaderSize + i * kElementSize;
    if (i >= count() || at + kElementSize > len_) return false;
    const uint8_t* e = data_ + at;
    uint64_t pos = Load32(e + 4), ksize = Load32(e + 8), vsize = Load32(e + 12);
    if (at + pos + ksize + vsize > len_) return false;
    out->flags = Load32(e);
    const char* k = reinterpret_cast<const char*>(e + pos);
    out->key = std::string_view(k, ksize);
    out->value = std::string_view(k + ksize, vsize);
    return true;
  }

  // Index of the first leaf element whose key is >= key (count() when there is
  // none), by binary search on the page in place; -1 when a probed element lies
  // outside the page. REQUIRES: IsLeaf() and ElementsFit().
  int LeafLowerBound(std::string_view key) const {
    PrefetchKeys(4);
    int lo = 0, hi = count();
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      LeafElem e;
      if (!Leaf(static_cast<size_t>(mid), &e)) return -1;
      if (CompareKeys(e.key, key) < 0) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // Index of the branch element whose subtree holds key: the element whose key
  // equals it, else the last one whose key is smaller (0 when key sorts before
  // all); -1 when a probed element lies outside the page.
  // REQUIRES: IsBranch(), ElementsFit() and count() > 0.
  int BranchSearch(std::string_view key) const {
    PrefetchKeys(0);
    int lo = 0, hi = count();
    bool exact = false;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      BranchElem e;
      if (!Branch(static_cast<size_t>(mid), &e)) return -1;
      int c = CompareKeys(e.key, key);
      if (c == 0) exact = true;
      if (c < 0) lo = mid + 1; else hi = mid;
    }
    if (!exact && lo > 0) --lo;
    return lo < count() ? lo : count() - 1;
  }

  // Reads branch element i. Returns false when i or the key lie outside the page.
  // REQUIRES: IsBranch().
  bool Branch(size_t i, BranchElem* out) const {
    WM_ASSERT(valid() && IsBranch(), "branch element read from a page that is not a branch");
    size_t at = kPageHeaderSize + i * kElementSize;
    if (i >= count() || at + kElementSize > len_) return false;
    const uint8_t* e = data_ + at;
    uint64_t pos = Load32(e), ksize = Load32(e + 4);
    if (at + pos + ksize > len_) return false;
    out->key = std::string_view(reinterpret_cast<const char*>(e + pos), ksize);
    out->pgid = Load64(e + 8);
    return true;
  }

 private:
  // Elements of pages this small have their keys loaded ahead of a search.
  static constexpr int kPrefetchedElements = 32;

  // Starts loading every key of a page of few elements (the element table is
  // read for their offsets, its lines loading side by side), so that a binary
  // search waits for memory about once rather than at each of its steps.
  // `pos_at` is the offset of the key's position within an element.
  void PrefetchKeys(size_t pos_at) const {
    int n = count();
    if (n > kPrefetchedElements) return;
    const uint8_t* e = data_ + kPageHeaderSize;
    for (int i = 0; i < n; ++i, e += kElementSize) {
      uint32_t pos = Load32(e + pos_at);
      if (pos < len_) __builtin_prefetch(e + pos);
    }
  }

  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

// Writes a page header into buf.
inline void WritePageHeader(uint8_t* buf, Pgid id, uint16_t flags, uint16_t count, uint32_t overflow) {
  Store64(buf, id);
  Store16(buf + 8, flags);
  Store16(buf + 10, count);
  Store32(buf + 12, overflow);
}

}  // namespace wm::store::bolt
