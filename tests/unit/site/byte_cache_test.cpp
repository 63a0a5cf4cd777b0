#include "site/byte_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace wm::site {
namespace {

using std::chrono::seconds;

TEST(ByteCacheTest, GetsWhatWasSet) {
  ByteCache cache(1 << 20);
  EXPECT_FALSE(cache.Get("funclist").has_value());
  ASSERT_TRUE(cache.Set("funclist", "<li>a</li>", seconds(300)));
  ASSERT_TRUE(cache.Set("empty", "", seconds(300)));
  EXPECT_EQ(cache.Get("funclist"), "<li>a</li>");
  EXPECT_EQ(cache.Get("empty"), "");
  ASSERT_TRUE(cache.Set("funclist", "<li>b</li>", seconds(300)));
  EXPECT_EQ(cache.Get("funclist"), "<li>b</li>");
  EXPECT_FALSE(cache.Get("fetchleadlist").has_value());
}

TEST(ByteCacheTest, EntriesExpireOnTheirOwnTime) {
  ByteCache cache(1 << 20);
  ASSERT_TRUE(cache.Set("short", "s", seconds(300)));
  ASSERT_TRUE(cache.Set("long", "l", seconds(600)));
  cache.AdvanceForTesting(seconds(301));
  EXPECT_FALSE(cache.Get("short").has_value());
  EXPECT_EQ(cache.Get("long"), "l");
  // Stored again after expiry, it lives another full period.
  ASSERT_TRUE(cache.Set("short", "s2", seconds(300)));
  EXPECT_EQ(cache.Get("short"), "s2");
  cache.AdvanceForTesting(seconds(301));
  EXPECT_FALSE(cache.Get("short").has_value());
  EXPECT_FALSE(cache.Get("long").has_value());
}

TEST(ByteCacheTest, BoundDropsOldestEntries) {
  const std::string v(45, 'v');  // two entries fit in 100 bytes, three do not
  ByteCache cache(100);
  ASSERT_TRUE(cache.Set("a", v, seconds(300)));
  ASSERT_TRUE(cache.Set("b", v, seconds(300)));
  ASSERT_TRUE(cache.Set("c", v, seconds(300)));
  EXPECT_FALSE(cache.Get("a").has_value());
  EXPECT_TRUE(cache.Get("b").has_value());
  EXPECT_TRUE(cache.Get("c").has_value());

  // Storing "b" again makes it the newest, so "c" goes next.
  ASSERT_TRUE(cache.Set("b", v, seconds(300)));
  ASSERT_TRUE(cache.Set("d", v, seconds(300)));
  EXPECT_FALSE(cache.Get("c").has_value());
  EXPECT_TRUE(cache.Get("b").has_value());
  EXPECT_TRUE(cache.Get("d").has_value());

  // An entry larger than the bound is refused and drops nothing.
  EXPECT_FALSE(cache.Set("huge", std::string(101, 'x'), seconds(300)));
  EXPECT_FALSE(cache.Get("huge").has_value());
  EXPECT_TRUE(cache.Get("b").has_value());
  EXPECT_TRUE(cache.Get("d").has_value());

  // One entry that needs the whole room pushes out all others.
  ASSERT_TRUE(cache.Set("e", std::string(95, 'e'), seconds(300)));
  EXPECT_FALSE(cache.Get("b").has_value());
  EXPECT_FALSE(cache.Get("d").has_value());
  EXPECT_EQ(cache.Get("e")->size(), 95u);
}

TEST(ByteCacheTest, ConcurrentUseKeepsEntriesWhole) {
  ByteCache cache(4096);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string key = "k";
        key += std::to_string(i % 50);
        cache.Set(key, std::string(20 + t, char('a' + t)), seconds(300));
        if (auto v = cache.Get(key)) {
          ASSERT_GE(v->size(), 20u);
          EXPECT_EQ(*v, std::string(v->size(), char('a' + (v->size() - 20))));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
}


}  // namespace
}  // namespace wm::site
