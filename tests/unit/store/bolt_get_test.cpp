// Data file engine, point lookups: Get over trees of every shape, in read and
// write transactions, and readers on different commits ending in any order.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bolt_fixture.h"
#include "store/records.h"

namespace wm::store::bolt {
namespace {

using Model = std::map<std::string, std::string>;

// Keys that are absent from the model but sort next to its keys: each key with
// a zero byte added, each key without its last byte, the empty key, and one
// after every key.
std::vector<std::string> AbsentNeighbours(const Model& model) {
  std::vector<std::string> out = {"", std::string(40, '\xff')};
  for (const auto& [k, v] : model) {
    out.push_back(k + '\0');
    if (k.size() > 1) out.push_back(k.substr(0, k.size() - 1));
  }
  std::erase_if(out, [&](const std::string& k) { return model.count(k) != 0; });
  return out;
}

// Every key of the model is found with its value, nothing else is, and a
// nested bucket's name is no value.
void ExpectLookups(Bucket* b, const Model& model, const std::string& where) {
  for (const auto& [k, v] : model) {
    auto got = b->Get(k);
    ASSERT_TRUE(got.has_value()) << where << ": key of " << k.size() << " bytes missing";
    ASSERT_EQ(*got, v) << where;
  }
  for (const auto& k : AbsentNeighbours(model)) {
    EXPECT_FALSE(b->Get(k).has_value()) << where << ": found an absent key of " << k.size() << " bytes";
  }
  EXPECT_FALSE(b->Get("nested").has_value()) << where;
}

TEST_F(BoltTest, GetFindsEveryKeyAndNothingElseInTreesOfEveryShape) {
  struct Shape {
    std::string name;
    uint32_t page_size;
    bool nested;  // a bucket holding a nested bucket is never inline
    std::function<Model()> keys;
  };
  const std::vector<Shape> shapes = {
      {"big-endian sequence numbers, three levels", 4096, true,
       [] {
         Model m;
         for (uint64_t i = 1; i <= 3000; ++i) m[store::itob(i * 7)] = std::string(200, char('a' + i % 26));
         return m;
       }},
      {"texts sharing prefixes across the first 8 bytes, small pages", 512, true,
       [] {
         Model m;
         for (int i = 0; i < 600; ++i) {
           std::string k(1 + static_cast<size_t>(i % 12), '0');
           k[0] = 'k';
           k += std::to_string(i);
           m[k] = std::to_string(i);
           m[k.substr(0, 1 + static_cast<size_t>(i % 9))] = "prefix";
         }
         return m;
       }},
      {"values spanning several pages", 4096, true,
       [] {
         Model m;
         for (int i = 0; i < 40; ++i) m[std::to_string(i) + "v"] = std::string(5000 + static_cast<size_t>(i) * 97, 'x');
         return m;
       }},
      {"an inline bucket", 4096, false,
       [] { return Model{{"a", "1"}, {"ab", "2"}, {"abcdefghij", "3"}, {"abcdefghik", "4"}}; }},
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Shape& shape = shapes[i];
    SCOPED_TRACE(shape.name);
    path_ = dir_.Path() + "/shape" + std::to_string(i) + ".db";
    Open(NoSync(shape.page_size));
    const Model model = shape.keys();
    ASSERT_TRUE(db_->Update([&](Tx& tx) {
      auto b = tx.CreateBucket("b");
      if (!b.ok()) return base::Status(b.error());
      for (const auto& [k, v] : model) {
        if (base::Status s = (*b)->Put(k, v); !s.ok()) return s;
      }
      return base::Status::Ok();
    }).ok());
    if (shape.nested) {
      ASSERT_TRUE(db_->Update([](Tx& tx) {
        auto n = tx.GetBucket("b")->CreateBucket("nested");
        return n.ok() ? base::Status::Ok() : base::Status(n.error());
      }).ok());
    }
    ASSERT_TRUE(db_->View([&](Tx& tx) {
      ExpectLookups(tx.GetBucket("b"), model, "read transaction");
      return base::Status::Ok();
    }).ok());
    // A writer reads the pages until it changes something, then its nodes.
    base::Status w = db_->Update([&](Tx& tx) {
      Bucket* b = tx.GetBucket("b");
      ExpectLookups(b, model, "write transaction, unchanged");
      Model changed = model;
      changed.begin()->second = "changed";
      if (base::Status s = b->Put(changed.begin()->first, "changed"); !s.ok()) return s;
      ExpectLookups(b, changed, "write transaction, changed");
      return base::Status(base::Err("roll back"));
    });
    EXPECT_EQ(w.message(), "roll back");
    EXPECT_EQ(store::testing::CheckErrors(*db_), "");
  }
}

TEST_F(BoltTest, ReadersOnDifferentCommitsKeepTheirSnapshotsWhateverOrderTheyEnd) {
  Open(NoSync());
  auto rewrite = [&](char c) {
    ASSERT_TRUE(db_->Update([&](Tx& tx) {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b.ok()) return base::Status(b.error());
      for (int i = 0; i < 300; ++i) {
        if (base::Status s = (*b)->Put("k" + std::to_string(i), std::string(100, c)); !s.ok()) return s;
      }
      return base::Status::Ok();
    }).ok());
  };
  auto expectSnapshot = [](Tx& tx, char c) {
    Bucket* b = tx.GetBucket("b");
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(b->Get("k" + std::to_string(i)), std::string(100, c)) << c;
  };
  // Two readers on the first commit, one on each of the next two.
  std::map<char, std::vector<std::unique_ptr<Tx>>> readers;
  for (char c : {'a', 'b', 'c'}) {
    rewrite(c);
    for (int n = c == 'a' ? 2 : 1; n > 0; --n) {
      auto tx = db_->Begin(false);
      ASSERT_TRUE(tx.ok());
      readers[c].push_back(std::move(*tx));
    }
  }
  // End them out of order, rewriting everything between endings: the readers
  // still open keep reading their own commit.
  const std::vector<char> ending = {'b', 'a', 'c', 'a'};
  char fill = 'd';
  for (char c : ending) {
    readers[c].back().reset();
    readers[c].pop_back();
    for (int round = 0; round < 4; ++round) rewrite(fill++);
    for (auto& [snap, txs] : readers) {
      for (auto& tx : txs) expectSnapshot(*tx, snap);
    }
  }
  // With no reader left, freed pages are reused: the file stops growing.
  uint64_t before = 0, after = 0;
  ASSERT_TRUE(db_->View([&](Tx& tx) { before = tx.meta().pgid; return base::Status::Ok(); }).ok());
  for (int round = 0; round < 10; ++round) rewrite(fill++);
  ASSERT_TRUE(db_->View([&](Tx& tx) {
    after = tx.meta().pgid;
    expectSnapshot(tx, static_cast<char>(fill - 1));
    return base::Status::Ok();
  }).ok());
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace wm::store::bolt
