#include "text/least_cost.h"

#include <algorithm>
#include <limits>

namespace wm::text {

void LeastCostSegments(const Dictionary& dict, const std::uint32_t* codes, std::size_t n,
                       bool search_mode, PathScratch& scratch, std::vector<PathSegment>& out) {
  if (n == 0 || (search_mode && n == 1)) return;
  scratch.dist.assign(n, std::numeric_limits<double>::infinity());
  scratch.len.resize(n);
  scratch.word.resize(n);
  double* dist = scratch.dist.data();
  std::uint32_t* len = scratch.len.data();
  std::int32_t* word = scratch.word.data();
  const std::size_t max_units = dict.max_units();
  const DoubleArray& trie = dict.trie();

  // dist[i]: least cost of a split of units [0, i]; len/word: its last segment.
  for (std::size_t cur = 0; cur < n; ++cur) {
    const double base = cur == 0 ? 0.0 : dist[cur - 1];
    bool single_is_word = false;
    const std::size_t limit = std::min(max_units, n - cur);
    trie.ForEachPrefix(codes + cur, limit, [&](std::size_t length, std::int32_t id) {
      if (length == 1) single_is_word = true;
      const std::size_t end = cur + length - 1;
      if (search_mode && cur == 0 && end == n - 1) return;
      const double d = base + double(dict.cost(std::uint32_t(id)));
      if (d < dist[end]) {
        dist[end] = d;
        len[end] = std::uint32_t(length);
        word[end] = id;
      }
    });
    if (!single_is_word) {
      const double d = base + double(kSingleUnitCost);
      if (d < dist[cur]) {
        dist[cur] = d;
        len[cur] = 1;
        word[cur] = -1;
      }
    }
  }

  const std::size_t first = out.size();
  for (std::size_t end = n; end > 0;) {
    const std::uint32_t l = len[end - 1];
    out.push_back({std::uint32_t(end - l), l, word[end - 1]});
    end -= l;
  }
  std::reverse(out.begin() + std::ptrdiff_t(first), out.end());
}

}  // namespace wm::text
