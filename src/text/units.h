// Units: the pieces a text is broken into before dictionary lookup.
//
// Every maximal run of letters or digits below U+0800 (Latin, Greek, Cyrillic,
// digits and the like) is one unit, with ASCII capitals folded to small
// letters; every other character (each Han character, blank or punctuation
// mark) is a unit of its own, and so is every byte that is not valid UTF-8.
// Dictionary words and input texts are broken the same way. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wm::text {

struct UnitSpan {
  enum class Kind : std::uint8_t {
    kRune,         // one valid code point (possibly a one-letter run)
    kRun,          // a run of two or more letters/digits
    kInvalidByte,  // one byte that does not start a valid UTF-8 sequence
  };
  std::uint32_t begin;  // byte offset in the text
  std::uint32_t size;   // bytes
  char32_t rune;        // kRune only: the code point, ASCII capitals folded
  Kind kind;
};

// True iff `rune` is below U+0800 and is a letter or a number (general
// categories L* and N*).
bool IsRunRune(char32_t rune);

// Returns the unit of `text` starting at byte `pos`.
// REQUIRES: pos < text.size() < 4 GiB; pos is a unit boundary.
UnitSpan NextUnit(std::string_view text, std::size_t pos);

// Appends the units of `text` to `out` (which is not cleared).
// REQUIRES: text.size() < 4 GiB.
void SplitUnits(std::string_view text, std::vector<UnitSpan>& out);

// Appends the unit's text as it is compared and shown: its bytes from `text`
// with ASCII capitals folded. REQUIRES: `unit` came from SplitUnits(text).
void AppendUnitText(std::string_view text, const UnitSpan& unit, std::string& out);

}  // namespace wm::text
