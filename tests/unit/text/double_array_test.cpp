#include "text/double_array.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

namespace wm::text {
namespace {

using Codes = std::vector<std::uint32_t>;

std::vector<std::pair<std::size_t, std::int32_t>> Prefixes(const DoubleArray& da, const Codes& q) {
  std::vector<std::pair<std::size_t, std::int32_t>> got;
  da.ForEachPrefix(q.data(), q.size(),
                   [&](std::size_t len, std::int32_t v) { got.emplace_back(len, v); });
  return got;
}

// Compares every prefix query against a plain map, over random key sets with
// small and large alphabets (dense and sparse child sets).
TEST(DoubleArrayTest, FindsExactlyTheStoredPrefixes) {
  for (std::uint32_t alphabet : {2u, 5u, 300u, 20000u}) {
    std::mt19937 rng(alphabet);
    std::uniform_int_distribution<std::uint32_t> code(1, alphabet);
    // Small alphabets need longer keys to give enough distinct ones.
    std::uniform_int_distribution<int> length(1, alphabet < 5 ? 12 : 6);
    std::map<Codes, std::int32_t> stored;
    while (stored.size() < 3000) {
      Codes k(length(rng));
      for (auto& c : k) c = code(rng);
      stored.emplace(k, std::int32_t(stored.size()));
    }
    std::vector<DoubleArray::Key> keys;
    for (const auto& [k, v] : stored) keys.push_back({k, v});
    DoubleArray da;
    da.Build(keys, alphabet);

    std::vector<Codes> queries;
    for (const auto& [k, v] : stored) {
      Codes q = k;
      q.push_back(code(rng));
      q.push_back(code(rng));
      queries.push_back(q);
    }
    for (int i = 0; i < 2000; ++i) {
      Codes q(8);
      for (auto& c : q) c = code(rng);
      queries.push_back(q);
    }
    for (const Codes& q : queries) {
      std::vector<std::pair<std::size_t, std::int32_t>> want;
      for (std::size_t len = 1; len <= q.size(); ++len) {
        auto it = stored.find(Codes(q.begin(), q.begin() + std::ptrdiff_t(len)));
        if (it != stored.end()) want.emplace_back(len, it->second);
      }
      ASSERT_EQ(Prefixes(da, q), want) << "alphabet " << alphabet;
    }
  }
}

TEST(DoubleArrayTest, EdgeQueries) {
  DoubleArray empty;
  EXPECT_TRUE(Prefixes(empty, {1, 2, 3}).empty());

  DoubleArray da;
  const Codes a = {3}, ab = {3, 7}, abc = {3, 7, 9};
  da.Build({{a, 10}, {abc, 30}, {ab, 20}}, 9);  // unsorted input
  using R = std::vector<std::pair<std::size_t, std::int32_t>>;
  EXPECT_EQ(Prefixes(da, {3, 7, 9, 9}), (R{{1, 10}, {2, 20}, {3, 30}}));
  EXPECT_EQ(Prefixes(da, {3, 7}), (R{{1, 10}, {2, 20}}));
  EXPECT_EQ(Prefixes(da, {3, 0, 9}), (R{{1, 10}})) << "code 0 ends the search";
  EXPECT_EQ(Prefixes(da, {7, 3}), R{});
  EXPECT_EQ(Prefixes(da, {9}), R{}) << "code beyond any child";
  EXPECT_EQ(Prefixes(da, {}), R{});
}

// Keys far deeper than any call stack could follow, sharing long prefixes:
// the build walks the trie without recursion.
TEST(DoubleArrayTest, VeryLongKeysBuild) {
  constexpr std::size_t kDepth = 1'000'000;
  Codes deep(kDepth);
  for (std::size_t i = 0; i < kDepth; ++i) deep[i] = std::uint32_t(i % 3 + 1);
  Codes branch(deep.begin(), deep.begin() + kDepth / 2);
  branch.push_back(9);
  const Codes one = {2};
  DoubleArray da;
  da.Build({{deep, 1}, {branch, 2}, {one, 3}}, 9);
  using R = std::vector<std::pair<std::size_t, std::int32_t>>;
  EXPECT_EQ(Prefixes(da, deep), (R{{kDepth, 1}}));
  EXPECT_EQ(Prefixes(da, branch), (R{{branch.size(), 2}}));
  EXPECT_EQ(Prefixes(da, {2, 2}), (R{{1, 3}}));
}

}  // namespace
}  // namespace wm::text
