#include "text/double_array.h"

#include <algorithm>

namespace wm::text {

// Places children with a first-fit search over a doubly linked list of free
// slots. Slot 0 is the root and never free.
struct DoubleArray::Builder {
  DoubleArray& da;
  std::vector<std::int32_t> next_free, prev_free;  // circular list; head is slot 0
  std::vector<std::uint8_t> failures;               // per free slot: bases that did not fit
  // Union-find over slots: FirstFreeFrom(x) is the lowest free slot >= x.
  // Slots only ever stop being free, so path compression stays valid.
  std::vector<std::int32_t> jump;

  explicit Builder(DoubleArray& a) : da(a) {}

  void Grow(std::size_t want) {
    std::size_t old = da.check_.size();
    if (want <= old) return;
    std::size_t size = std::max(want, old + old / 2 + 1024);
    da.base_.resize(size, 0);
    da.check_.resize(size, -1);
    da.value_.resize(size, -1);
    next_free.resize(size);
    prev_free.resize(size);
    failures.resize(size, 0);
    jump.resize(size);
    for (std::size_t i = old; i < size; ++i) jump[i] = std::int32_t(i);
    // Append [old, size) to the end of the free list.
    std::int32_t last = prev_free[0];
    for (std::size_t i = old; i < size; ++i) {
      next_free[last] = std::int32_t(i);
      prev_free[i] = last;
      last = std::int32_t(i);
    }
    next_free[last] = 0;
    prev_free[0] = last;
  }

  void Take(std::int32_t slot) {
    next_free[prev_free[slot]] = next_free[slot];
    prev_free[next_free[slot]] = prev_free[slot];
    jump[slot] = slot + 1;
  }

  // Returns the lowest free slot >= x, or 0 when there is none.
  std::int32_t FirstFreeFrom(std::size_t x) {
    const std::size_t size = jump.size();
    std::size_t root = x;
    while (root < size && jump[root] != std::int32_t(root)) root = std::size_t(jump[root]);
    while (x < size && x != root) {
      const std::size_t up = std::size_t(jump[x]);
      jump[x] = std::int32_t(root);
      x = up;
    }
    return root < size ? std::int32_t(root) : 0;
  }

  // Returns a base b with every b + code a free slot (growing the arrays).
  // The free list is kept in ascending slot order. A free slot that has
  // failed to place many child sets is dropped from it (check -2: never
  // used) so that later searches do not scan it again.
  std::int32_t FindBase(const std::vector<std::uint32_t>& codes) {
    constexpr std::uint8_t kMaxFailures = 16;
    const std::uint32_t first = codes.front();
    const std::uint32_t last = codes.back();
    std::int32_t p = next_free[0];
    if (p != 0 && std::uint32_t(p) <= first) {
      // Slots at or below the first code cannot take it.
      p = FirstFreeFrom(std::size_t(first) + 1);
    }
    for (std::int32_t next = 0;; p = next) {
      if (p == 0) {
        // No fitting free slot: extend past the end.
        const std::int32_t b =
            std::int32_t(std::max<std::size_t>(da.check_.size(), first + 1)) - std::int32_t(first);
        Grow(std::size_t(b) + last + 1);
        return b;
      }
      next = next_free[p];
      const std::int32_t b = p - std::int32_t(first);
      if (std::size_t(b) + last >= da.check_.size()) Grow(std::size_t(b) + last + 1);
      bool fits = true;
      for (std::size_t i = 1; i < codes.size() && fits; ++i) {
        fits = da.check_[std::size_t(b) + codes[i]] == -1;
      }
      if (fits) return b;
      if (++failures[p] >= kMaxFailures) {
        Take(p);
        da.check_[p] = -2;
      }
    }
  }

  // Places the subtree of `state` for keys[lo, hi), all sharing their first
  // `depth` codes. Depth-first with an explicit stack: keys may be as long
  // as memory allows, so the walk must not use the call stack.
  void Place(std::int32_t state, const std::vector<Key>& keys, std::size_t lo, std::size_t hi) {
    struct Pending {
      std::int32_t state;
      std::size_t lo, hi, depth;
    };
    std::vector<Pending> stack{{state, lo, hi, 0}};
    std::vector<std::uint32_t> codes;
    std::vector<std::size_t> starts;
    while (!stack.empty()) {
      Pending p = stack.back();
      stack.pop_back();
      if (p.lo < p.hi && keys[p.lo].codes.size() == p.depth) {
        da.value_[p.state] = keys[p.lo].value;
        ++p.lo;
      }
      if (p.lo >= p.hi) continue;
      codes.clear();
      starts.clear();
      for (std::size_t i = p.lo; i < p.hi; ++i) {
        const std::uint32_t c = keys[i].codes[p.depth];
        if (codes.empty() || codes.back() != c) {
          codes.push_back(c);
          starts.push_back(i);
        }
      }
      starts.push_back(p.hi);
      const std::int32_t b = FindBase(codes);
      da.base_[p.state] = b;
      for (std::uint32_t c : codes) {
        const std::int32_t t = b + std::int32_t(c);
        Take(t);
        da.check_[t] = p.state;
      }
      // Children in reverse, so the first child's subtree is placed next.
      for (std::size_t i = codes.size(); i-- > 0;) {
        stack.push_back({b + std::int32_t(codes[i]), starts[i], starts[i + 1], p.depth + 1});
      }
    }
  }
};

DoubleArray::DoubleArray() : slots_{Slot{0, 0, -1}} {}

void DoubleArray::Assign(std::vector<Slot> slots) {
  slots_ = std::move(slots);
  if (slots_.empty()) slots_.push_back({0, 0, -1});
}

void DoubleArray::Build(std::vector<Key> keys, std::uint32_t max_code) {
  auto less = [](const Key& a, const Key& b) {
    return std::lexicographical_compare(a.codes.begin(), a.codes.end(), b.codes.begin(),
                                        b.codes.end());
  };
  if (!std::is_sorted(keys.begin(), keys.end(), less)) std::sort(keys.begin(), keys.end(), less);
  std::size_t total_codes = 0;
  for (const Key& k : keys) total_codes += k.codes.size();
  base_.assign(1, 0);
  check_.assign(1, 0);
  value_.assign(1, -1);
  Builder builder(*this);
  builder.next_free.assign(1, 0);
  builder.prev_free.assign(1, 0);
  builder.failures.assign(1, 0);
  builder.jump.assign(1, 1);
  // Every node but the root takes one slot; leave room for the gaps.
  builder.Grow(std::size_t(max_code) + total_codes + total_codes / 8 + 2);
  builder.Place(0, keys, 0, keys.size());
  // Drop the unused tail so lookups bound-check against the real size.
  std::size_t used = check_.size();
  while (used > 1 && check_[used - 1] < 0) --used;
  slots_.resize(used);
  for (std::size_t i = 0; i < used; ++i) slots_[i] = {base_[i], check_[i], value_[i]};
  slots_.shrink_to_fit();
  base_ = {};
  check_ = {};
  value_ = {};
}

}  // namespace wm::text
