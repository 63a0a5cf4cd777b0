// ASCII letter-case helpers for protocol tokens (header names, schemes,
// codings), which compare without regard to case in ASCII only.
#pragma once

#include <string_view>

namespace wm::base {

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// True when `a` and `b` are equal with ASCII letters compared case-blind.
constexpr bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace wm::base
