// Data file engine, transactions as a whole: a random workload checked against a
// model across commits, rollbacks and reopening, and readers that never see
// half a commit.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "bolt_fixture.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {
namespace {

using store::testing::CheckErrors;

TEST_F(BoltTest, RandomWorkloadMatchesModelAcrossCommitsRollbacksAndReopen) {
  Open(NoSync());
  std::mt19937 rng(12345);
  // model[bucket path][key] = value; bucket "n/inner" is nested in "n".
  std::map<std::string, std::map<std::string, std::string>> model;
  const std::vector<std::string> buckets = {"h", "e", "n", "n/inner"};
  auto bucketFor = [](Tx& tx, const std::string& path) -> base::Result<Bucket*> {
    if (path == "n/inner") {
      auto n = tx.CreateBucketIfNotExists("n");
      if (!n.ok()) return n.error();
      return (*n)->CreateBucketIfNotExists("inner");
    }
    return tx.CreateBucketIfNotExists(path);
  };
  for (int round = 0; round < 150; ++round) {
    auto next = model;
    bool rollback = round % 7 == 3;
    base::Status s = db_->Update([&](Tx& tx) {
      int ops = 1 + static_cast<int>(rng() % 80);
      for (int i = 0; i < ops; ++i) {
        const std::string& path = buckets[rng() % buckets.size()];
        auto b = bucketFor(tx, path);
        if (!b.ok()) return base::Status(b.error());
        std::string key = "key" + std::to_string(rng() % 600);
        if (rng() % 3 == 0) {
          base::Status d = (*b)->Delete(key);
          if (!d.ok()) return d;
          next[path].erase(key);
        } else {
          std::string value(rng() % (rng() % 10 == 0 ? 6000 : 300), char('a' + rng() % 26));
          base::Status p = (*b)->Put(key, value);
          if (!p.ok()) return p;
          next[path][key] = value;
        }
        next[path];
      }
      return rollback ? base::Status(base::Err("rollback")) : base::Status();
    });
    if (rollback) {
      EXPECT_EQ(s.message(), "rollback");
    } else {
      ASSERT_TRUE(s.ok()) << s.message();
      model = next;
    }
    if (round % 25 == 0) Open(NoSync());
    ASSERT_EQ(CheckErrors(*db_), "") << "round " << round;
    ASSERT_TRUE(db_->View([&](Tx& tx) {
      for (const auto& [path, kv] : model) {
        Bucket* b = path == "n/inner" ? tx.GetBucket("n")->GetBucket("inner") : tx.GetBucket(path);
        if (b == nullptr) return base::Status(base::Err("missing bucket " + path));
        std::map<std::string, std::string> got;
        base::Status fe = b->ForEach([&](std::string_view k, std::string_view v, bool is_bucket) {
          if (!is_bucket) got[std::string(k)] = std::string(v);
          return base::Status::Ok();
        });
        if (!fe.ok()) return fe;
        EXPECT_EQ(got, kv) << path << " round " << round;
      }
      return base::Status::Ok();
    }).ok());
  }
  // Deleting everything merges the trees back down to single empty leaves.
  ASSERT_TRUE(db_->Update([&](Tx& tx) {
    for (const auto& [path, kv] : model) {
      auto b = bucketFor(tx, path);
      if (!b.ok()) return base::Status(b.error());
      for (const auto& [k, v] : kv) {
        base::Status d = (*b)->Delete(k);
        if (!d.ok()) return d;
      }
    }
    return tx.DeleteBucket("h");
  }).ok());
  ASSERT_TRUE(db_->View([&](Tx& tx) {
    EXPECT_EQ(tx.GetBucket("h"), nullptr);
    EXPECT_FALSE(tx.GetBucket("e")->NewCursor().First());
    return base::Status::Ok();
  }).ok());
}

TEST_F(BoltTest, ConcurrentReadersAlwaysSeeWholeCommits) {
  Open(NoSync());
  ASSERT_TRUE(db_->Update([](Tx& tx) {
    auto b = tx.CreateBucket("pair");
    if (!b.ok()) return base::Status(b.error());
    base::Status s = (*b)->Put("a", "0");
    return s.ok() ? (*b)->Put("b", "0") : s;
  }).ok());
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        base::Status s = db_->View([&](Tx& tx) {
          Bucket* b = tx.GetBucket("pair");
          auto a = b->Get("a");
          auto bb = b->Get("b");
          if (!a || !bb || *a != *bb) ++torn;
          ++reads;
          return base::Status::Ok();
        });
        if (!s.ok()) ++torn;
      }
    });
  }
  while (reads.load() == 0) std::this_thread::yield();
  for (int i = 1; i <= 300; ++i) {
    std::string v = std::to_string(i) + std::string(static_cast<size_t>(i % 50) * 40, '.');
    ASSERT_TRUE(db_->Update([&](Tx& tx) {
      Bucket* b = tx.GetBucket("pair");
      base::Status s = b->Put("a", v);
      if (s.ok()) s = b->Put("filler" + std::to_string(i % 40), std::string(300, 'f'));
      return s.ok() ? b->Put("b", v) : s;
    }).ok());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace wm::store::bolt
