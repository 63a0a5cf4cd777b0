#include "store/bolt/meta.h"

#include "store/bolt/errors.h"

namespace wm::store::bolt {

uint64_t Fnv1a64(const uint8_t* data, size_t n) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

Meta Meta::Read(const uint8_t* rec) {
  Meta m;
  m.magic = Load32(rec);
  m.version = Load32(rec + 4);
  m.page_size = Load32(rec + 8);
  m.flags = Load32(rec + 12);
  m.root = Load64(rec + 16);
  m.sequence = Load64(rec + 24);
  m.freelist = Load64(rec + 32);
  m.pgid = Load64(rec + 40);
  m.txid = Load64(rec + 48);
  m.checksum = Load64(rec + 56);
  return m;
}

static void encodeFields(const Meta& m, uint8_t* rec) {
  Store32(rec, m.magic);
  Store32(rec + 4, m.version);
  Store32(rec + 8, m.page_size);
  Store32(rec + 12, m.flags);
  Store64(rec + 16, m.root);
  Store64(rec + 24, m.sequence);
  Store64(rec + 32, m.freelist);
  Store64(rec + 40, m.pgid);
  Store64(rec + 48, m.txid);
}

uint64_t Meta::Sum64() const {
  uint8_t rec[kMetaSize] = {};
  encodeFields(*this, rec);
  return Fnv1a64(rec, 56);
}

void Meta::WriteRecord(uint8_t* rec) {
  encodeFields(*this, rec);
  checksum = Fnv1a64(rec, 56);
  Store64(rec + 56, checksum);
}

void Meta::WritePage(uint8_t* page) {
  WritePageHeader(page, txid % 2, kMetaPageFlag, 0, 0);
  WriteRecord(page + kPageHeaderSize);
}

base::Status Meta::Validate() const {
  if (magic != kMagic) return base::Err(kErrInvalid);
  if (version != kVersion) return base::Err(kErrVersionMismatch);
  if (checksum != 0 && checksum != Sum64()) return base::Err(kErrChecksum);
  return base::Status::Ok();
}

}  // namespace wm::store::bolt
