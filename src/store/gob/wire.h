// Wire primitives of the gob stream format: unsigned integers (one byte below
// 128, else a negated byte count and big-endian bytes), signed integers (sign in
// the low bit), floats (byte-reversed IEEE bits as an unsigned), and the
// predefined type ids. Reader is a bounds-checked cursor over a byte string;
// every read reports failure instead of reading past the end.
//
// Thread rules: plain values; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wm::store::gob {

using TypeId = int64_t;

inline constexpr TypeId kBoolId = 1;
inline constexpr TypeId kIntId = 2;
inline constexpr TypeId kUintId = 3;
inline constexpr TypeId kFloatId = 4;
inline constexpr TypeId kBytesId = 5;
inline constexpr TypeId kStringId = 6;
inline constexpr TypeId kComplexId = 7;
inline constexpr TypeId kInterfaceId = 8;
inline constexpr TypeId kFirstUserId = 65;

void PutUint(std::string& out, uint64_t x);
void PutInt(std::string& out, int64_t x);
void PutFloat(std::string& out, double x);
void PutString(std::string& out, std::string_view s);

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}
  bool Uint(uint64_t* out);
  bool Int(int64_t* out);
  bool Float(double* out);
  // A length-prefixed byte string.
  bool String(std::string* out);
  bool Bytes(size_t n, std::string_view* out);
  size_t remaining() const { return data_.size() - pos_; }
  size_t pos() const { return pos_; }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

}  // namespace wm::store::gob
