#include "text/dictionary_line.h"

#include <charconv>

namespace wm::text {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

// Returns the next field at or after `pos`, advancing `pos` past it; empty
// when none is left.
std::string_view NextField(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  const std::size_t start = pos;
  while (pos < line.size() && !IsBlank(line[pos])) ++pos;
  return line.substr(start, pos - start);
}

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Parse as unsigned magnitude so that the full signed range is accepted.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::uint64_t(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -std::int64_t(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return std::int64_t(magnitude);
}

}  // namespace

std::optional<DictionaryLine> ParseDictionaryLine(std::string_view line) {
  std::size_t pos = 0;
  const std::string_view word = NextField(line, pos);
  const std::string_view freq_text = NextField(line, pos);
  if (freq_text.empty()) return std::nullopt;  // blank or one-field line
  const std::string_view tag = NextField(line, pos);
  const std::optional<std::int64_t> freq = ParseDecimal(freq_text);
  if (!freq || *freq < kMinWordFrequency) return std::nullopt;
  return DictionaryLine{word, *freq, tag};
}

}  // namespace wm::text
