#include "text/alphabet.h"

namespace wm::text {

UnitAlphabet::UnitAlphabet() : flat_(kFlatLimit, 0) {}

std::uint32_t UnitAlphabet::Intern(std::string_view text, const UnitSpan& unit) {
  if (unit.kind == UnitSpan::Kind::kRune) {
    if (unit.rune < kFlatLimit) {
      std::uint32_t& code = flat_[unit.rune];
      if (code == 0) code = next_code_++;
      return code;
    }
    auto [it, added] = high_.try_emplace(unit.rune, next_code_);
    if (added) ++next_code_;
    return it->second;
  }
  std::string key;
  AppendUnitText(text, unit, key);
  auto [it, added] = strings_.try_emplace(std::move(key), next_code_);
  if (added) ++next_code_;
  return it->second;
}

std::uint32_t UnitAlphabet::Find(std::string_view text, const UnitSpan& unit,
                                 std::string& scratch) const {
  if (unit.kind == UnitSpan::Kind::kRune) {
    if (unit.rune < kFlatLimit) return flat_[unit.rune];
    auto it = high_.find(unit.rune);
    return it == high_.end() ? 0 : it->second;
  }
  if (strings_.empty()) return 0;
  scratch.clear();
  AppendUnitText(text, unit, scratch);
  auto it = strings_.find(std::string_view(scratch));
  return it == strings_.end() ? 0 : it->second;
}

void UnitAlphabet::Renumber(const std::vector<std::uint32_t>& new_code) {
  for (std::uint32_t& code : flat_) {
    if (code != 0) code = new_code[code];
  }
  for (auto& [rune, code] : high_) code = new_code[code];
  for (auto& [text, code] : strings_) code = new_code[code];
}

}  // namespace wm::text
