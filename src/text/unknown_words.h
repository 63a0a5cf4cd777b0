// Unknown-word recognition: splits a run of Han characters into words with
// the hidden Markov model of hmm_model.h, taking the most likely sequence of
// begin/middle/end/single states (Viterbi). Words that no dictionary holds,
// such as names, come out whole. Pure function; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace wm::text {

// Appends to `lengths` the lengths, in characters, of the words of
// runes[0..n) in order; they add up to n. Among equally likely state
// sequences the one whose states rank higher in the order S, M, E, B at the
// latest position where they differ is taken.
void SplitUnknownWords(const char32_t* runes, std::size_t n, std::vector<std::uint32_t>& lengths);

}  // namespace wm::text
