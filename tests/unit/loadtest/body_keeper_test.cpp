#include "loadtest/body_keeper.h"

#include <gtest/gtest.h>

#include <string>

namespace wm::loadtest {
namespace {

TEST(BodyKeeperTest, BodiesShareTheAllowanceAndThoseThatDoNotFitAreDroppedWhole) {
  BodyBudget budget(2 * kKeptBodyOverhead + 10);
  BodyKeeper a, b, c;
  a.Start(&budget);
  b.Start(&budget);
  a.Append("12345", 5);
  b.Append("abcd", 4);
  EXPECT_EQ(budget.left(), 1);
  b.Append("ef", 2);  // does not fit: b is dropped and gives back what it took
  EXPECT_FALSE(b.keeping());
  EXPECT_TRUE(b.dropped());
  EXPECT_EQ(budget.left(), kKeptBodyOverhead + 5);
  b.Append("more", 4);  // ignored once dropped
  EXPECT_EQ(budget.left(), kKeptBodyOverhead + 5);

  EXPECT_EQ(a.Take(), "12345");  // stays charged
  EXPECT_EQ(budget.left(), kKeptBodyOverhead + 5);
  c.Start(&budget);
  c.Append("xyz", 3);
  c.Restart();  // a redirect's body is forgotten and its bytes returned
  EXPECT_EQ(budget.left(), 5);
  c.Append("12345", 5);
  EXPECT_EQ(c.Take(), "12345");
  EXPECT_EQ(budget.left(), 0);

  // With nothing left even an empty body is not kept.
  BodyKeeper d;
  d.Start(&budget);
  EXPECT_FALSE(d.keeping());
  EXPECT_TRUE(d.dropped());
  // A body that is only counted takes nothing.
  d.Start(nullptr);
  d.Append("x", 1);
  EXPECT_FALSE(d.keeping());
  EXPECT_FALSE(d.dropped());
}

TEST(BodyKeeperTest, AbandonGivesEverythingBack) {
  BodyBudget budget(1000);
  BodyKeeper k;
  k.Start(&budget);
  k.Append("0123456789", 10);
  k.Abandon();
  EXPECT_EQ(budget.left(), 1000);
  EXPECT_FALSE(k.keeping());
}

}  // namespace
}  // namespace wm::loadtest
