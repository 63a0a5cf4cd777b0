// Least-cost segmentation of a unit-code sequence over a Dictionary.
//
// Each segment is a dictionary word matching the units at its position (cost:
// the word's cost) or a single unit that is not itself a one-unit word (cost
// kSingleUnitCost). The chosen split has the least total cost; among equal
// totals the one found first wins (words starting earlier, then shorter).
// In search mode the segment covering the whole sequence is not allowed and a
// one-unit sequence yields no segments. Words are looked up only up to the
// dictionary's longest word, so the work is linear in n times that bound.
// Reentrant: callers bring their own scratch; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/dictionary.h"

namespace wm::text {

inline constexpr float kSingleUnitCost = 32.0f;

struct PathSegment {
  std::uint32_t start;  // first unit
  std::uint32_t units;  // length in units, >= 1
  std::int32_t word;    // word id, or -1 for a single unit outside the dictionary
};

struct PathScratch {
  std::vector<double> dist;  // sums are kept in double: texts may be long
  std::vector<std::uint32_t> len;
  std::vector<std::int32_t> word;
};

// Appends the segments of codes[0..n) in text order to `out`.
void LeastCostSegments(const Dictionary& dict, const std::uint32_t* codes, std::size_t n,
                       bool search_mode, PathScratch& scratch, std::vector<PathSegment>& out);

}  // namespace wm::text
