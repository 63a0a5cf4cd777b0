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
    const std::uint32_t size = std::uint32_t(slots_.size());
    const Slot* slots = slots_.data();
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t c = codes[i];
      if (c == 0) return;
      const std::uint32_t t = std::uint32_t(slots[s].base) + c;
      if (t >= size || slots[t].check != std::int32_t(s)) return;
      s = t;
      if (slots[s].value >= 0) f(i + 1, slots[s].value);
    }
  }

  // Slots in use by the arrays (for memory reports).
  std::size_t slots() const { return slots_.size(); }

  // One state: the three fields a transition reads side by side, so that a
  // step touches one cache line.
  struct Slot {
    std::int32_t base;
    std::int32_t check;  // parent state, or a negative value for a free slot
    std::int32_t value;  // stored value, or -1
  };
  const std::vector<Slot>& raw() const { return slots_; }
  // Takes `slots` as they are (as raw() gave them). Lookups stay in bounds
  // whatever they hold.
  void Assign(std::vector<Slot> slots);

 private:
  struct Builder;

  // While building only: the fields in arrays of their own.
  std::vector<std::int32_t> base_;
  std::vector<std::int32_t> check_;
  std::vector<std::int32_t> value_;
  std::vector<Slot> slots_;
};

}  // namespace wm::text
