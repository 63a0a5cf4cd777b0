// Meta: the 64-byte record at offset 16 of pages 0 and 1. The meta of
// transaction t lives on page t mod 2; the valid meta with the larger txid is
// the current state of the file. A meta is protected by a 64-bit FNV-1a
// checksum over its first 56 bytes.
//
// Thread rules: plain value type.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "store/bolt/page.h"

namespace wm::store::bolt {

inline constexpr uint32_t kMagic = 0xED0CDAED;
inline constexpr uint32_t kVersion = 2;

struct Meta {
  uint32_t magic = kMagic;
  uint32_t version = kVersion;
  uint32_t page_size = 0;
  uint32_t flags = 0;
  Pgid root = 0;          // root bucket's root page
  uint64_t sequence = 0;  // root bucket's sequence
  Pgid freelist = 0;
  Pgid pgid = 0;  // high-water mark
  Txid txid = 0;
  uint64_t checksum = 0;

  // Reads the record at `rec` (64 bytes).
  static Meta Read(const uint8_t* rec);
  // Writes the record with a freshly computed checksum to `rec` (64 bytes) and
  // stores that checksum in this meta.
  void WriteRecord(uint8_t* rec);
  // Writes the whole meta page (header with id txid mod 2, flags meta, record) into
  // `page` of page_size bytes, which the caller has zeroed.
  void WritePage(uint8_t* page);
  // FNV-1a over the first 56 bytes of the encoded record.
  uint64_t Sum64() const;
  // Returns "invalid database", "version mismatch" or "checksum error" for a bad record.
  base::Status Validate() const;
};

// 64-bit FNV-1a hash of n bytes.
uint64_t Fnv1a64(const uint8_t* data, size_t n);

}  // namespace wm::store::bolt
