#include "text/unknown_words.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text/hmm_model.h"

namespace wm::text {
namespace {

constexpr double kNone[4] = {kHmmMissing, kHmmMissing, kHmmMissing, kHmmMissing};

const double* searchEmissions(char32_t rune) {
  const HmmEmission* end = kHmmEmissions + kHmmEmissionCount;
  const HmmEmission* it =
      std::lower_bound(kHmmEmissions, end, rune, [](const HmmEmission& e, char32_t r) { return e.rune < r; });
  return it != end && it->rune == rune ? it->logp : kNone;
}

// The common Han characters are looked up in a table made once.
constexpr char32_t kIndexFirst = 0x4E00, kIndexEnd = 0xA000;

const double* emissions(char32_t rune) {
  static const std::vector<const double*> index = [] {
    std::vector<const double*> t(kIndexEnd - kIndexFirst);
    for (char32_t r = kIndexFirst; r < kIndexEnd; ++r) t[r - kIndexFirst] = searchEmissions(r);
    return t;
  }();
  return rune >= kIndexFirst && rune < kIndexEnd ? index[rune - kIndexFirst] : searchEmissions(rune);
}

// The states each state may follow.
constexpr std::array<std::array<int, 2>, 4> kPrevious = {{
    {kHmmE, kHmmS},  // B
    {kHmmM, kHmmB},  // M
    {kHmmB, kHmmM},  // E
    {kHmmS, kHmmE},  // S
}};

// Ties go to the state whose letter sorts later: S, M, E, B.
constexpr std::array<int, 4> kTieRank = {0, 2, 1, 3};

bool better(double p, int state, double best_p, int best_state) {
  return p > best_p || (p == best_p && kTieRank[state] > kTieRank[best_state]);
}

}  // namespace

void SplitUnknownWords(const char32_t* runes, std::size_t n, std::vector<std::uint32_t>& lengths) {
  if (n == 0) return;
  std::vector<std::array<double, 4>> v(n);
  std::vector<std::array<std::uint8_t, 4>> from(n);
  const double* em = emissions(runes[0]);
  for (int y = 0; y < 4; ++y) v[0][y] = kHmmStart[y] + em[y];
  for (std::size_t t = 1; t < n; ++t) {
    em = emissions(runes[t]);
    for (int y = 0; y < 4; ++y) {
      double best = 0;
      int best_state = -1;
      for (int y0 : kPrevious[y]) {
        const double p = v[t - 1][y0] + kHmmTrans[y0][y] + em[y];
        if (best_state < 0 || better(p, y0, best, best_state)) {
          best = p;
          best_state = y0;
        }
      }
      v[t][y] = best;
      from[t][y] = std::uint8_t(best_state);
    }
  }
  int state = better(v[n - 1][kHmmS], kHmmS, v[n - 1][kHmmE], kHmmE) ? kHmmS : kHmmE;
  std::vector<std::uint8_t> path(n);
  for (std::size_t t = n; t-- > 0;) {
    path[t] = std::uint8_t(state);
    if (t > 0) state = from[t][state];
  }
  std::size_t begin = 0, next = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (path[i] == kHmmB) {
      // Only a path through a missing transition leaves characters behind.
      if (i > next) lengths.push_back(std::uint32_t(i - next));
      begin = i;
    } else if (path[i] == kHmmE) {
      begin = std::max(begin, next);
      lengths.push_back(std::uint32_t(i + 1 - begin));
      next = i + 1;
    } else if (path[i] == kHmmS) {
      if (i > next) lengths.push_back(std::uint32_t(i - next));
      lengths.push_back(1);
      next = i + 1;
    }
  }
  if (next < n) lengths.push_back(std::uint32_t(n - next));
}

}  // namespace wm::text
