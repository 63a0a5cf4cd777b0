// UTF-8 decoding shared by the text tools.
//
// DecodeRune reads one code point the strict way: overlong forms, surrogates,
// values above U+10FFFF and truncated sequences are invalid, and an invalid
// sequence always consumes exactly one byte (reported as U+FFFD). Walking a
// text with it therefore visits every byte once. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wm::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune;     // the code point, or kReplacementChar when invalid
  std::size_t size;  // bytes consumed: 1 to 4; 1 when invalid
  bool valid;
};

// REQUIRES: pos < text.size().
inline DecodedRune DecodeRune(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t n = text.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  constexpr DecodedRune kBad{kReplacementChar, 1, false};
  if (b0 < 0xC2 || b0 > 0xF4) return kBad;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (b0 < 0xE0) {
    if (n < 2 || !cont(p[1])) return kBad;
    return {char32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2, true};
  }
  // Second-byte bounds exclude overlong forms, surrogates and > U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (n < 2 || p[1] < lo || p[1] > hi) return kBad;
  if (b0 < 0xF0) {
    if (n < 3 || !cont(p[2])) return kBad;
    return {char32_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3, true};
  }
  if (n < 4 || !cont(p[2]) || !cont(p[3])) return kBad;
  return {char32_t((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 |
                   (p[3] & 0x3F)),
          4, true};
}

// Appends the UTF-8 form of `rune`. REQUIRES: rune is a Unicode scalar value.
inline void AppendRune(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out.push_back(char(rune));
  } else if (rune < 0x800) {
    out.push_back(char(0xC0 | (rune >> 6)));
    out.push_back(char(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(char(0xE0 | (rune >> 12)));
    out.push_back(char(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(char(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (rune >> 18)));
    out.push_back(char(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(char(0x80 | (rune & 0x3F)));
  }
}

}  // namespace wm::text
