// ASCII helpers for protocol text (header names and values, schemes,
// codings, media types): letter case and trimming in ASCII only, whatever
// the locale. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace wm::base {

// Blanks inside a header line (HTTP's optional white space).
inline constexpr std::string_view kSpaceTab = " \t";
// The characters C's isspace accepts in the "C" locale.
inline constexpr std::string_view kAsciiSpace = " \t\r\n\v\f";

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
constexpr char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// `s` with ASCII letters lower-cased (upper-cased); other bytes unchanged.
inline std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}
inline std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

// True when `a` and `b` are equal with ASCII letters compared case-blind.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// True when `s` starts with `prefix`, ASCII letters compared case-blind.
constexpr bool StartsWithFoldAscii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFoldAscii(s.substr(0, prefix.size()), prefix);
}

// `s` without the leading / trailing / both characters that are in `chars`.
// The result views `s`.
constexpr std::string_view TrimLeft(std::string_view s, std::string_view chars = kSpaceTab) {
  const size_t b = s.find_first_not_of(chars);
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}
constexpr std::string_view TrimRight(std::string_view s, std::string_view chars = kSpaceTab) {
  const size_t e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}
constexpr std::string_view Trim(std::string_view s, std::string_view chars = kSpaceTab) {
  return TrimRight(TrimLeft(s, chars), chars);
}

}  // namespace wm::base
