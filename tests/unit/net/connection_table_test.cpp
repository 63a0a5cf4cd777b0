#include "net/connection_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace wm::net {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionTableTest, AdmitsUpToTheCapAndGivesPlacesBack) {
  auto table = std::make_shared<ConnectionTable>(2, 1h);
  auto a = table->Admit([] {});
  auto b = table->Admit([] {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(table->Admit([] {}), nullptr);  // full, and nobody has waited an hour
  EXPECT_EQ(table->Open(), 2u);
  a.reset();
  EXPECT_EQ(table->Open(), 1u);
  EXPECT_NE(table->Admit([] {}), nullptr);
}

TEST(ConnectionTableTest, EvictsTheLongestWaitingPastGrace) {
  auto table = std::make_shared<ConnectionTable>(3, 0ms);
  std::vector<int> evicted;
  auto first = table->Admit([&] { evicted.push_back(1); });
  auto second = table->Admit([&] { evicted.push_back(2); });
  auto third = table->Admit([&] { evicted.push_back(3); });
  // The first has its head and is busy: it cannot be evicted.
  EXPECT_TRUE(first->EndWait());
  auto fourth = table->Admit([&] { evicted.push_back(4); });
  ASSERT_NE(fourth, nullptr);
  EXPECT_EQ(evicted, std::vector<int>{2});
  EXPECT_FALSE(second->EndWait());  // told to close
  // Waiting again puts a connection at the back of the line.
  first->BeginWait();
  auto fifth = table->Admit([&] { evicted.push_back(5); });
  EXPECT_EQ(evicted, (std::vector<int>{2, 3}));
  EXPECT_TRUE(first->EndWait());
  // An evicted slot keeps its place until it is let go.
  EXPECT_EQ(table->Open(), 5u);
  second.reset();
  third.reset();
  EXPECT_EQ(table->Open(), 3u);
}

TEST(ConnectionTableTest, GraceProtectsFreshWaiters) {
  auto table = std::make_shared<ConnectionTable>(1, 200ms);
  bool evicted = false;
  auto waiting = table->Admit([&] { evicted = true; });
  EXPECT_EQ(table->Admit([] {}), nullptr);
  EXPECT_FALSE(table->EvictOldest());
  std::this_thread::sleep_for(250ms);
  EXPECT_TRUE(table->EvictOldest());
  EXPECT_TRUE(evicted);
  EXPECT_FALSE(table->EvictOldest());
}

TEST(ConnectionTableTest, ManyThreadsKeepTheCountRight) {
  auto table = std::make_shared<ConnectionTable>(64, 0ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto slot = table->Admit([] {});
        if (!slot) continue;
        if (i % 2) slot->EndWait();
        if (i % 3) slot->BeginWait();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(table->Open(), 0u);
}

}  // namespace
}  // namespace wm::net
