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
  noteKey(key);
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
  if (unit.size >= 2 && !mayStartRun(std::uint8_t(text[unit.begin]), std::uint8_t(text[unit.begin + 1]))) return 0;
  scratch.clear();
  AppendUnitText(text, unit, scratch);
  auto it = strings_.find(std::string_view(scratch));
  return it == strings_.end() ? 0 : it->second;
}

namespace {
std::size_t pairBit(unsigned char a, unsigned char b) {
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? std::size_t(c - 'A' + 'a') : std::size_t(c); };
  return fold(a) << 7 | fold(b);
}
}  // namespace

void UnitAlphabet::noteKey(std::string_view key) {
  if (key.size() < 2 || std::uint8_t(key[0]) >= 0x80 || std::uint8_t(key[1]) >= 0x80) return;
  const std::size_t bit = pairBit(std::uint8_t(key[0]), std::uint8_t(key[1]));
  run_pairs_[bit / 64] |= std::uint64_t(1) << (bit % 64);
}

bool UnitAlphabet::mayStartRun(unsigned char a, unsigned char b) const {
  if (a >= 0x80 || b >= 0x80) return true;
  const std::size_t bit = pairBit(a, b);
  return run_pairs_[bit / 64] >> (bit % 64) & 1;
}

void UnitAlphabet::Renumber(const std::vector<std::uint32_t>& new_code) {
  for (std::uint32_t& code : flat_) {
    if (code != 0) code = new_code[code];
  }
  for (auto& [rune, code] : high_) code = new_code[code];
  for (auto& [text, code] : strings_) code = new_code[code];
}

}  // namespace wm::text
