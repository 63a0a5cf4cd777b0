// The unknown-word model: a hidden Markov model over the four states a
// character takes in a word (B begin, M middle, E end, S a word of its own),
// as natural-log probabilities. Generated at build time (scripts/gen-hmm);
// constant data, any thread.
#pragma once

#include <cstddef>

namespace wm::text {

// A probability the model does not have: so small that any path using it
// loses to every path that does not.
inline constexpr double kHmmMissing = -3.14e100;

// State indices into the tables.
enum HmmState { kHmmB = 0, kHmmM = 1, kHmmE = 2, kHmmS = 3 };

struct HmmEmission {
  char32_t rune;
  double logp[4];  // per state; kHmmMissing when the state never emits it
};

extern const double kHmmStart[4];
extern const double kHmmTrans[4][4];  // [from][to]
// Sorted by rune.
extern const HmmEmission kHmmEmissions[];
extern const std::size_t kHmmEmissionCount;

}  // namespace wm::text
