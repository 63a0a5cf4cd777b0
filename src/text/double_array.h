// DoubleArray: a double-array trie over sequences of dense unit codes
// (1..alphabet size), mapping each stored key to a value (a word index).
//
// Transition from state s by code c goes to t = base[s] + c when check[t] == s.
// Built once from all keys; afterwards immutable and safe to read from any
// number of threads. ForEachPrefix finds every stored key that is a prefix of
// a given sequence, shortest first, in time linear in the longest match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace wm::text {

class DoubleArray {
 public:
  struct Key {
    std::span<const std::uint32_t> codes;  // each code >= 1; non-empty
    std::int32_t value;                    // >= 0
  };

  DoubleArray();

  // Replaces the contents with `keys`. REQUIRES: keys are distinct, every code
  // is in 1..max_code.
  void Build(std::vector<Key> keys, std::uint32_t max_code);

  // Calls f(length, value) for each stored key equal to codes[0..length),
  // length ascending, for length <= codes.size(). A code 0 ends the search.
  template <typename F>
  void ForEachPrefix(const std::uint32_t* codes, std::size_t n, F&& f) const {
    std::uint32_t s = 0;
    const std::uint32_t size = std::uint32_t(check_.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = codes[i];
      if (c == 0) return;
      const std::uint32_t t = std::uint32_t(base_[s]) + c;
      if (t >= size || check_[t] != std::int32_t(s)) return;
      s = t;
      if (value_[s] >= 0) f(i + 1, value_[s]);
    }
  }

  // Slots in use by the arrays (for memory reports).
  std::size_t slots() const { return check_.size(); }

 private:
  struct Builder;

  std::vector<std::int32_t> base_;
  std::vector<std::int32_t> check_;  // parent state, or -1 for a free slot
  std::vector<std::int32_t> value_;  // stored value, or -1
};

}  // namespace wm::text
