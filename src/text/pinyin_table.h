// The reading table's raw rows, generated at build time by scripts/gen-pinyin
// from Unihan_Readings. Constant data; read through PinyinDict (pinyin.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wm::text::detail {

struct PinyinRow {
  char32_t code_point;
  std::uint32_t offset;  // into kPinyinReadings
  std::uint32_t size;    // bytes
};

extern const PinyinRow kPinyinRows[];  // sorted by code point
extern const std::size_t kPinyinRowCount;
extern const char kPinyinReadings[];   // readings texts, back to back
extern const std::size_t kPinyinReadingsSize;

}  // namespace wm::text::detail
