#include "store/gob/wire.h"

#include <cstring>

namespace wm::store::gob {

void PutUint(std::string& out, uint64_t x) {
  if (x < 128) {
    out.push_back(static_cast<char>(x));
    return;
  }
  uint8_t buf[8];
  int n = 0;
  for (uint64_t v = x; v != 0; v >>= 8) buf[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<char>(static_cast<uint8_t>(256 - n)));
  while (n > 0) out.push_back(static_cast<char>(buf[--n]));
}

void PutInt(std::string& out, int64_t x) {
  uint64_t u = x < 0 ? (~static_cast<uint64_t>(x) << 1) | 1 : static_cast<uint64_t>(x) << 1;
  PutUint(out, u);
}

void PutFloat(std::string& out, double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  uint64_t rev = 0;
  for (int i = 0; i < 8; ++i) {
    rev = (rev << 8) | (bits & 0xFF);
    bits >>= 8;
  }
  PutUint(out, rev);
}

void PutString(std::string& out, std::string_view s) {
  PutUint(out, s.size());
  out.append(s);
}

bool Reader::Uint(uint64_t* out) {
  if (pos_ >= data_.size()) return false;
  uint8_t b = static_cast<uint8_t>(data_[pos_++]);
  if (b < 128) {
    *out = b;
    return true;
  }
  size_t n = 256 - b;
  if (n > 8 || n > remaining()) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(data_[pos_++]);
  *out = v;
  return true;
}

bool Reader::Int(int64_t* out) {
  uint64_t u;
  if (!Uint(&u)) return false;
  *out = (u & 1) != 0 ? static_cast<int64_t>(~(u >> 1)) : static_cast<int64_t>(u >> 1);
  return true;
}

bool Reader::Float(double* out) {
  uint64_t u;
  if (!Uint(&u)) return false;
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    bits = (bits << 8) | (u & 0xFF);
    u >>= 8;
  }
  std::memcpy(out, &bits, 8);
  return true;
}

bool Reader::Bytes(size_t n, std::string_view* out) {
  if (n > remaining()) return false;
  *out = data_.substr(pos_, n);
  pos_ += n;
  return true;
}

bool Reader::String(std::string* out) {
  uint64_t n;
  std::string_view v;
  if (!Uint(&n) || n > remaining() || !Bytes(static_cast<size_t>(n), &v)) return false;
  out->assign(v);
  return true;
}

}  // namespace wm::store::gob
