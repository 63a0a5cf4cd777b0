// UnitAlphabet: gives each distinct unit of a dictionary a small dense code
// (1, 2, ...), so that words become short integer sequences for the trie.
// Code 0 means "not in the alphabet": such a unit starts and continues no
// dictionary word.
//
// Built single-threaded while a dictionary loads; afterwards only Find() is
// called, from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/units.h"

namespace wm::text {

class UnitAlphabet {
 public:
  UnitAlphabet();

  // Returns the code of `unit` (a unit of `text`), adding it when new.
  std::uint32_t Intern(std::string_view text, const UnitSpan& unit);

  // Returns the code of `unit`, or 0 when no dictionary word holds it.
  // `scratch` is a caller-owned buffer reused between calls.
  std::uint32_t Find(std::string_view text, const UnitSpan& unit, std::string& scratch) const;

  // Renumbers the codes: code c becomes new_code[c]. REQUIRES: new_code is a
  // permutation of 1..size() indexed by the old code (new_code[0] unused).
  void Renumber(const std::vector<std::uint32_t>& new_code);

  // Number of codes handed out; codes are 1..size().
  std::uint32_t size() const { return next_code_ - 1; }

 private:
  friend class DictionaryCache;
  // Code points below this bound are looked up in a flat array.
  static constexpr char32_t kFlatLimit = 0x30000;

  // Notes the first two characters of a multi-character unit text (for
  // mayStartRun).
  void noteKey(std::string_view key);
  // False when no multi-character unit text begins with the bytes a, b,
  // both ASCII (capitals folded); true when either is not ASCII.
  bool mayStartRun(unsigned char a, unsigned char b) const;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::vector<std::uint32_t> flat_;                     // code point -> code
  std::unordered_map<char32_t, std::uint32_t> high_;    // code points >= kFlatLimit
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> strings_;
  std::uint32_t next_code_ = 1;
  // Bit a << 7 | b: some unit text in strings_ begins with the ASCII bytes a, b.
  std::array<std::uint64_t, 128 * 128 / 64> run_pairs_{};
};

}  // namespace wm::text
