#include "loadtest/latencies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace wm::loadtest {
namespace {

// Every sample's time in whole nanoseconds, as the record sums them.
double exactMean(const std::vector<double>& v) {
  long double ns = 0;
  for (double s : v) ns += std::round(s * 1e9);
  return static_cast<double>(ns / v.size() / 1e9);
}

TEST(LatenciesTest, BucketsTileTheRangeAtOneHundredTwentyEighthOfTheirValue) {
  for (size_t b = 0; b + 1 < Latencies::kBuckets; ++b) {
    const uint64_t lo = Latencies::BucketLower(b), hi = Latencies::BucketUpper(b);
    ASSERT_LT(lo, hi) << b;
    ASSERT_EQ(hi, Latencies::BucketLower(b + 1)) << b;
    ASSERT_EQ(Latencies::BucketOf(lo), b);
    ASSERT_EQ(Latencies::BucketOf(hi - 1), b);
    if (lo >= 256) ASSERT_LE((hi - lo) * 128, lo) << b;
  }
  EXPECT_EQ(Latencies::BucketOf(uint64_t{1} << 44), Latencies::kBuckets - 1);
  EXPECT_EQ(Latencies::BucketOf(UINT64_MAX), Latencies::kBuckets - 1);
}

// Random samples of several shapes and sizes, compared with the exact sorted
// list: order statistics within 1/256, count, min, max and mean exact.
TEST(LatenciesTest, OrderStatisticsAgainstTheExactComputation) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> flat(0.0002, 5.0);
  std::lognormal_distribution<double> tail(-6.0, 2.0);
  std::exponential_distribution<double> quick(2000.0);
  const struct {
    const char* name;
    size_t n;
    size_t limit;
    int shape;
  } cases[] = {
      {"flat, exact", 5000, 65536, 0},     {"flat, histogram", 50000, 1000, 0},
      {"tail, histogram", 200000, 4096, 1}, {"quick, histogram", 100000, 0, 2},
      {"tail, exact", 1000, 1000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> v(c.n);
    for (double& s : v) s = c.shape == 0 ? flat(rng) : c.shape == 1 ? tail(rng) : quick(rng);
    Latencies lat(c.limit);
    for (double s : v) lat.Add(s);
    lat.Seal();
    std::sort(v.begin(), v.end());
    EXPECT_EQ(lat.exact(), c.n <= c.limit);
    EXPECT_EQ(lat.count(), static_cast<int64_t>(c.n));
    EXPECT_EQ(lat.min(), v.front());
    EXPECT_EQ(lat.max(), v.back());
    EXPECT_NEAR(lat.mean(), exactMean(v), 1e-12);
    const int64_t k = lat.count();
    for (int64_t i : {int64_t{0}, k / 100, k / 10, k / 4, k / 2, 9 * k / 10, 99 * k / 100, k - 2, k - 1}) {
      const double want = v[static_cast<size_t>(i)];
      if (lat.exact()) {
        EXPECT_EQ(lat.Nth(i), want) << i;
      } else {
        EXPECT_NEAR(lat.Nth(i), want, want / 256 + 1e-9) << i;
      }
    }
  }
}

TEST(LatenciesTest, MergeKeepsExactWhileTheSamplesFitAndFoldsOtherwise) {
  const struct {
    size_t a, b, limit;
    bool exact;
  } cases[] = {{10, 20, 30, true}, {10, 21, 30, false}, {40, 5, 30, false}, {0, 30, 30, true}, {30, 0, 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << " limit " << c.limit);
    Latencies x(c.limit), y(c.limit);
    std::vector<double> all;
    for (size_t i = 0; i < c.a; ++i) x.Add((all.emplace_back(0.001 * (i * 7 % 13 + 1)), all.back()));
    for (size_t i = 0; i < c.b; ++i) y.Add((all.emplace_back(0.002 * (i * 5 % 11 + 1)), all.back()));
    x.Merge(y);
    EXPECT_TRUE(y.empty());
    EXPECT_EQ(x.exact(), c.exact);
    x.Seal();
    std::sort(all.begin(), all.end());
    ASSERT_EQ(x.count(), static_cast<int64_t>(all.size()));
    for (size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(x.Nth(static_cast<int64_t>(i)), all[i], all[i] / 256 + 1e-9) << i;
    if (!all.empty()) {
      EXPECT_EQ(x.min(), all.front());
      EXPECT_EQ(x.max(), all.back());
    }
  }
}

TEST(LatenciesTest, OddValuesAndClear) {
  Latencies lat(2);
  for (double s : {-1.0, std::nan(""), 1e30, 0.5}) lat.Add(s);
  lat.Seal();
  EXPECT_EQ(lat.min(), 0);
  EXPECT_EQ(lat.max(), 1e30);
  EXPECT_EQ(lat.Nth(3), 1e30);
  EXPECT_NEAR(lat.Nth(2), 0.5, 0.5 / 64);  // the one ordinary sample
  lat.Clear();
  EXPECT_TRUE(lat.empty());
  EXPECT_TRUE(lat.exact());
  EXPECT_EQ(lat.mean(), 0);
}

}  // namespace
}  // namespace wm::loadtest
