// DictionaryLine: the reading rules for one line of a dictionary file.
//
// A line holds white-space separated fields "word frequency [tag]". The line
// gives an entry when it has at least two fields and the frequency is a
// decimal integer (optional sign) of at least 2. Fields after the third are
// ignored. Blank lines, one-field lines and bad or small frequencies give no
// entry. Pure function; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace wm::text {

// Frequencies below this are not kept.
inline constexpr std::int64_t kMinWordFrequency = 2;

struct DictionaryLine {
  std::string_view word;  // non-empty, no white space
  std::int64_t frequency;
  std::string_view tag;   // empty when the line has two fields
};

// Parses `line` (without its LF; a trailing CR counts as white space).
// Returns the entry, or nullopt when the line gives none. The views point
// into `line`.
std::optional<DictionaryLine> ParseDictionaryLine(std::string_view line);

}  // namespace wm::text
