// Tests of the data file engine: layout of new files, meta selection, error
// texts, inline/overflow/freelist encodings, copy-on-write isolation, the
// growth rule, locking, and a model-checked random workload. Every test that
// leaves a database open checks its consistency on tear-down.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "store/bolt/db.h"
#include "store/bolt/errors.h"
#include "store/bolt/meta.h"
#include "store_test_util.h"

namespace wm::store::bolt {
namespace {

using wm::store::testing::CheckErrors;
using wm::store::testing::ReadFile;
using wm::store::testing::TempDir;
using wm::store::testing::WriteFile;

Options NoSync(uint32_t page_size = 0) {
  Options o;
  o.no_sync = true;
  o.page_size = page_size;
  return o;
}

class BoltTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.path() + "/data.db"; }
  void TearDown() override {
    if (db_) {
      EXPECT_EQ(CheckErrors(*db_), "");
      db_.reset();
    }
  }
  void Open(Options o = {}) {
    db_.reset();
    auto r = DB::Open(path_, 0644, o);
    ASSERT_TRUE(r.ok()) << r.message();
    db_ = std::move(*r);
  }
  base::Status Put(const std::string& bucket, const std::string& k, const std::string& v) {
    return db_->Update([&](Tx& tx) -> base::Status {
      auto b = tx.CreateBucketIfNotExists(bucket);
      if (!b.ok()) return b.error();
      return (*b)->Put(k, v);
    });
  }
  std::optional<std::string> Get(const std::string& bucket, const std::string& k) {
    std::optional<std::string> out;
    base::Status s = db_->View([&](Tx& tx) {
      Bucket* b = tx.GetBucket(bucket);
      if (b != nullptr) {
        auto v = b->Get(k);
        if (v) out = std::string(*v);
      }
      return base::Status::Ok();
    });
    EXPECT_TRUE(s.ok()) << s.message();
    return out;
  }
  // Raw value of a top-level entry as stored in the root bucket's leaf.
  std::string RootValue(const std::string& name) {
    auto bytes = ReadFile(path_);
    Meta m0 = Meta::Read(bytes.data() + 16), m1 = Meta::Read(bytes.data() + 4096 + 16);
    const Meta& m = m1.txid > m0.txid ? m1 : m0;
    PageRef root(bytes.data() + m.root * 4096, 4096);
    EXPECT_TRUE(root.IsLeaf());
    for (size_t i = 0; i < root.count(); ++i) {
      LeafElem e;
      if (root.Leaf(i, &e) && e.key == name) return std::string(e.value);
    }
    return "";
  }

  TempDir dir_;
  std::string path_;
  std::unique_ptr<DB> db_;
};

TEST_F(BoltTest, NewFileIsFourPagesWithTwoValidMetas) {
  Open();
  auto bytes = ReadFile(path_);
  ASSERT_EQ(bytes.size(), 4u * 4096);
  for (uint64_t i = 0; i < 2; ++i) {
    PageRef p(bytes.data() + i * 4096, 4096);
    EXPECT_EQ(p.id(), i);
    EXPECT_EQ(p.flags(), kMetaPageFlag);
    Meta m = Meta::Read(bytes.data() + i * 4096 + 16);
    EXPECT_TRUE(m.Validate().ok());
    EXPECT_EQ(m.txid, i);
    EXPECT_EQ(m.root, 3u);
    EXPECT_EQ(m.freelist, 2u);
    EXPECT_EQ(m.pgid, 4u);
    EXPECT_EQ(m.page_size, 4096u);
    EXPECT_EQ(m.checksum, Fnv1a64(bytes.data() + i * 4096 + 16, 56));
  }
  PageRef fl(bytes.data() + 2 * 4096, 4096), leaf(bytes.data() + 3 * 4096, 4096);
  EXPECT_EQ(fl.flags(), kFreelistPageFlag);
  EXPECT_EQ(fl.count(), 0);
  EXPECT_EQ(leaf.flags(), kLeafPageFlag);
  EXPECT_EQ(leaf.id(), 3u);
  EXPECT_EQ(leaf.count(), 0);
}

TEST_F(BoltTest, CommitsAlternateMetaPagesAndGrowFileByMappingRule) {
  Open();
  ASSERT_TRUE(Put("b", "k", "v").ok());
  auto bytes = ReadFile(path_);
  Meta m0 = Meta::Read(bytes.data() + 16), m1 = Meta::Read(bytes.data() + 4096 + 16);
  EXPECT_EQ(m0.txid, 2u);
  EXPECT_EQ(m1.txid, 1u);
  EXPECT_TRUE(m0.Validate().ok());
  // The high-water mark moved past the first four pages: the file grows to the 32 KiB mapping.
  EXPECT_EQ(bytes.size(), 32768u);
  ASSERT_TRUE(Put("b", "k2", "v2").ok());
  bytes = ReadFile(path_);
  EXPECT_EQ(Meta::Read(bytes.data() + 4096 + 16).txid, 3u);
  EXPECT_EQ(Meta::Read(bytes.data() + 16).txid, 2u);
}

TEST_F(BoltTest, GrowthAddsSixteenMegabytesOnceTheMappingReachesIt) {
  Open(NoSync());
  std::string big(20 << 20, 'x');
  ASSERT_TRUE(Put("b", "big", big).ok());
  uint64_t pgid = 0;
  ASSERT_TRUE(db_->View([&](Tx& tx) {
    pgid = tx.meta().pgid;
    return base::Status::Ok();
  }).ok());
  // The mapping passed 16 MiB, so the file is the needed size plus 16 MiB.
  EXPECT_EQ(ReadFile(path_).size(), (pgid + 1) * 4096 + (16u << 20));
  EXPECT_EQ(Get("b", "big"), big);
}

TEST_F(BoltTest, MetaSelectionAndOpenErrors) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;     // nullptr: opens
    const char* expect_v;  // value of key "k" after open
  };
  std::vector<Case> cases = {
      {"page-0 checksum", [](auto& b) { b[16 + 56] ^= 0xFF; }, nullptr, "two"},
      {"page-1 checksum (falls back to the older commit)", [](auto& b) { b[4096 + 16 + 56] ^= 0xFF; }, nullptr, "one"},
      {"both checksums", [](auto& b) { b[16 + 56] ^= 1; b[4096 + 16 + 56] ^= 1; }, kErrChecksum, nullptr},
      {"both magics", [](auto& b) { b[16] = 0; b[4096 + 16] = 0; }, kErrInvalid, nullptr},
      {"both versions", [](auto& b) { b[20] = 9; b[4096 + 20] = 9; }, kErrVersionMismatch, nullptr},
      {"truncated", [](auto& b) { b.resize(4096 + 100); }, kErrFileTooSmall, nullptr},
      {"root beyond file", [](auto& b) {
         for (size_t base : {size_t(16), size_t(4096 + 16)}) {
           Meta m = Meta::Read(b.data() + base);
           m.root = 1000000;
           m.WriteRecord(b.data() + base);
         }
       }, kErrInvalid, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path_);
    Open();
    ASSERT_TRUE(Put("b", "k", "one").ok());  // txid 2 on page 0
    ASSERT_TRUE(Put("b", "k", "two").ok());  // txid 3 on page 1
    db_.reset();
    auto bytes = ReadFile(path_);
    c.damage(bytes);
    WriteFile(path_, bytes);
    auto r = DB::Open(path_, 0644);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.message(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    db_ = std::move(*r);
    EXPECT_EQ(Get("b", "k"), std::string(c.expect_v));
    EXPECT_EQ(CheckErrors(*db_), "");
    db_.reset();
  }
}

TEST_F(BoltTest, ErrorTexts) {
  Open();
  ASSERT_TRUE(Put("b", "plain", "v").ok());
  struct Case {
    const char* name;
    std::function<base::Status(Tx&)> op;
    const char* error;
  };
  std::vector<Case> cases = {
      {"empty key", [](Tx& tx) { return tx.GetBucket("b")->Put("", "v"); }, kErrKeyRequired},
      {"long key", [](Tx& tx) { return tx.GetBucket("b")->Put(std::string(32769, 'k'), "v"); }, kErrKeyTooLarge},
      {"empty bucket name", [](Tx& tx) { return tx.CreateBucket("").ok() ? base::Status() : tx.CreateBucket("").error(); }, kErrBucketNameRequired},
      {"bucket exists", [](Tx& tx) { auto r = tx.CreateBucket("b"); return r.ok() ? base::Status() : r.error(); }, kErrBucketExists},
      {"bucket over value", [](Tx& tx) { auto r = tx.GetBucket("b")->CreateBucket("plain"); return r.ok() ? base::Status() : r.error(); }, kErrIncompatibleValue},
      {"value over bucket", [](Tx& tx) { return tx.Root().Put("b", "v"); }, kErrIncompatibleValue},
      {"delete bucket as value", [](Tx& tx) { return tx.Root().Delete("b"); }, kErrIncompatibleValue},
      {"delete missing bucket", [](Tx& tx) { return tx.DeleteBucket("zz"); }, kErrBucketNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = db_->Update(c.op);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.error);
  }
  EXPECT_EQ(Get("b", "plain"), "v");
  // A read transaction cannot write.
  auto tx = db_->Begin(false);
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ((*tx)->GetBucket("b")->Put("x", "y").message(), kErrTxNotWritable);
}

TEST_F(BoltTest, SmallBucketIsInlineUntilItPassesAQuarterPage) {
  Open();
  ASSERT_TRUE(Put("small", "a", "1").ok());
  std::string v = RootValue("small");
  ASSERT_GE(v.size(), 32u);
  EXPECT_EQ(Load64(reinterpret_cast<const uint8_t*>(v.data())), 0u);  // root 0: inline
  PageRef inl(reinterpret_cast<const uint8_t*>(v.data()) + 16, v.size() - 16);
  EXPECT_EQ(inl.flags(), kLeafPageFlag);
  EXPECT_EQ(inl.count(), 1);
  // 16 + n * (16 + 2 + 40) passes 1024 at n = 18.
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(Put("small", "k" + std::to_string(i % 10) + char('a' + i), std::string(40, 'v')).ok());
  v = RootValue("small");
  ASSERT_EQ(v.size(), 16u);
  EXPECT_NE(Load64(reinterpret_cast<const uint8_t*>(v.data())), 0u);
  // Shrinking it again brings it back inline.
  ASSERT_TRUE(db_->Update([](Tx& tx) {
    Bucket* b = tx.GetBucket("small");
    std::vector<std::string> keys;
    (void)b->ForEach([&](std::string_view k, std::string_view, bool) { keys.emplace_back(k); return base::Status::Ok(); });
    for (size_t i = 1; i < keys.size(); ++i) {
      base::Status s = b->Delete(keys[i]);
      if (!s.ok()) return s;
    }
    return base::Status::Ok();
  }).ok());
  EXPECT_GT(RootValue("small").size(), 16u);
}

TEST_F(BoltTest, ValueLargerThanAPageUsesOverflowSlots) {
  Open();
  std::string big(10000, 'z');
  big[0] = 'a';
  big[9999] = 'q';
  ASSERT_TRUE(Put("b", "big", big).ok());
  EXPECT_EQ(Get("b", "big"), big);
  auto bytes = ReadFile(path_);
  bool found = false;
  for (size_t off = 0; off + 4096 <= bytes.size(); off += 4096) {
    PageRef p(bytes.data() + off, bytes.size() - off);
    if (p.id() * 4096 != off || p.flags() != kLeafPageFlag) continue;
    LeafElem e;
    if (p.count() == 1 && p.Leaf(0, &e) && e.key == "big" && e.value == big) {
      EXPECT_EQ(p.overflow(), 2u);
      found = true;
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(BoltTest, FreelistOfMoreThan65534IdsUsesTheCountSlot) {
  Open(NoSync(512));
  std::string big(70000 * 512, 'x');
  ASSERT_TRUE(Put("b", "big", big).ok());
  ASSERT_TRUE(db_->Update([](Tx& tx) { return tx.GetBucket("b")->Delete("big"); }).ok());
  ASSERT_TRUE(Put("b", "small", "s").ok());
  db_.reset();
  auto bytes = ReadFile(path_);
  Meta m0 = Meta::Read(bytes.data() + 16), m1 = Meta::Read(bytes.data() + 512 + 16);
  const Meta& m = m1.txid > m0.txid ? m1 : m0;
  PageRef fl(bytes.data() + m.freelist * 512, bytes.size() - m.freelist * 512);
  EXPECT_EQ(fl.flags(), kFreelistPageFlag);
  ASSERT_EQ(fl.count(), 0xFFFF);
  uint64_t n = Load64(bytes.data() + m.freelist * 512 + 16);
  EXPECT_GT(n, 65534u);
  auto ids = Freelist::ParseIds(fl);
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(ids->size(), n);
  EXPECT_GE((fl.overflow() + 1) * 512u, 16 + 8 * (n + 1));
  Open(NoSync());
  EXPECT_EQ(Get("b", "small"), "s");
}

TEST_F(BoltTest, SequencesArePerBucketAndPersist) {
  Open();
  ASSERT_TRUE(db_->Update([](Tx& tx) {
    for (const char* name : {"a", "b"}) {
      auto b = tx.CreateBucket(name);
      if (!b.ok()) return base::Status(b.error());
    }
    for (uint64_t want : {1, 2, 3}) {
      auto n = tx.GetBucket("a")->NextSequence();
      if (!n.ok() || *n != want) return base::Status(base::Err("bad sequence"));
    }
    auto n = tx.GetBucket("b")->NextSequence();
    return (n.ok() && *n == 1) ? base::Status() : base::Status(base::Err("bad b sequence"));
  }).ok());
  // A rolled-back transaction gives its numbers back.
  ASSERT_FALSE(db_->Update([](Tx& tx) {
    (void)tx.GetBucket("a")->NextSequence();
    return base::Status(base::Err("stop"));
  }).ok());
  Open();
  ASSERT_TRUE(db_->Update([](Tx& tx) {
    auto n = tx.GetBucket("a")->NextSequence();
    return (n.ok() && *n == 4) ? base::Status() : base::Status(base::Err("sequence not persisted"));
  }).ok());
}

TEST_F(BoltTest, ReaderKeepsItsSnapshotAndPagesAreReusedAfterwards) {
  Open(NoSync());
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(Put("b", "k" + std::to_string(i), std::string(100, 'a')).ok());
  auto reader = db_->Begin(false);
  ASSERT_TRUE(reader.ok());
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(db_->Update([&](Tx& tx) {
      Bucket* b = tx.GetBucket("b");
      for (int i = 0; i < 200; ++i) {
        base::Status s = b->Put("k" + std::to_string(i), std::string(100, char('b' + round % 20)));
        if (!s.ok()) return s;
      }
      return base::Status::Ok();
    }).ok());
  }
  // The reader still sees every original value and its snapshot is consistent.
  Bucket* b = (*reader)->GetBucket("b");
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(b->Get("k" + std::to_string(i)), std::string(100, 'a'));
  EXPECT_TRUE((*reader)->Check().empty());
  uint64_t pgid_with_reader = (*reader)->meta().pgid;
  reader->reset();
  uint64_t hw_before = 0, hw_after = 0;
  ASSERT_TRUE(db_->View([&](Tx& tx) { hw_before = tx.meta().pgid; return base::Status::Ok(); }).ok());
  for (int round = 0; round < 20; ++round) ASSERT_TRUE(Put("b", "k1", std::to_string(round)).ok());
  ASSERT_TRUE(db_->View([&](Tx& tx) { hw_after = tx.meta().pgid; return base::Status::Ok(); }).ok());
  EXPECT_GT(hw_before, pgid_with_reader);  // pages stayed reserved while the reader was open
  EXPECT_EQ(hw_after, hw_before);          // and are reused once it closed
}

TEST_F(BoltTest, CursorWalksBothWaysAndSeeks) {
  Open(NoSync());
  std::map<std::string, std::string> model;
  ASSERT_TRUE(db_->Update([&](Tx& tx) {
    auto b = tx.CreateBucket("c");
    if (!b.ok()) return base::Status(b.error());
    for (int i = 0; i < 3000; i += 3) {
      char key[16];
      std::snprintf(key, sizeof key, "%08d", i);
      model[key] = std::to_string(i);
      base::Status s = (*b)->Put(key, std::to_string(i));
      if (!s.ok()) return s;
    }
    return (*b)->CreateBucket("00000001").ok() ? base::Status() : base::Status(base::Err("nested"));
  }).ok());
  model["00000001"] = "";
  ASSERT_TRUE(db_->View([&](Tx& tx) {
    Cursor c = tx.GetBucket("c")->NewCursor();
    auto it = model.begin();
    for (Item item = c.First(); item; item = c.Next(), ++it) {
      EXPECT_EQ(item.key, it->first);
      EXPECT_EQ(item.value, it->second);
    }
    EXPECT_EQ(it, model.end());
    auto rit = model.rbegin();
    for (Item item = c.Last(); item; item = c.Prev(), ++rit) EXPECT_EQ(item.key, rit->first);
    EXPECT_EQ(rit, model.rend());
    struct SeekCase { std::string seek, want; };
    for (const SeekCase& sc : std::vector<SeekCase>{{"", "00000000"}, {"00000001", "00000001"}, {"00000002", "00000003"},
                                                     {"00001500", "00001500"}, {"00001501", "00001503"}, {"00002999", ""}, {"9", ""}}) {
      Item item = c.Seek(sc.seek);
      EXPECT_EQ(item ? std::string(item.key) : std::string(), sc.want) << sc.seek;
    }
    EXPECT_TRUE(c.Seek("00000001").IsBucket());
    return base::Status::Ok();
  }).ok());
}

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

TEST_F(BoltTest, SecondOpenWaitsForTheLockAndSaysSoOnce) {
  Open();
  ASSERT_TRUE(Put("b", "k", "v").ok());
  std::promise<void> waiting;
  int calls = 0;
  auto second = std::async(std::launch::async, [&] {
    Options o;
    o.on_lock_wait = [&] {
      if (++calls == 1) waiting.set_value();
    };
    return DB::Open(path_, 0644, o);
  });
  waiting.get_future().wait();
  EXPECT_EQ(CheckErrors(*db_), "");
  db_.reset();  // releases the lock
  auto r = second.get();
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(calls, 1);
  db_ = std::move(*r);
  EXPECT_EQ(Get("b", "k"), "v");
}

TEST_F(BoltTest, CloseWaitsForTheWriterInFlightAndReleasesTheLock) {
  Open();
  auto tx = db_->Begin(true);
  ASSERT_TRUE(tx.ok());
  auto b = (*tx)->CreateBucket("b");
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE((*b)->Put("k", "v").ok());
  std::atomic<bool> closed{false};
  auto closer = std::async(std::launch::async, [&] {
    db_->Close();
    closed = true;
  });
  EXPECT_EQ(closer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_FALSE(closed);
  ASSERT_TRUE((*tx)->Commit().ok());
  tx->reset();
  closer.get();
  EXPECT_EQ(db_->Begin(false).message(), "database not open");
  EXPECT_EQ(db_->Update([](Tx&) { return base::Status::Ok(); }).message(), "database not open");
  db_->Close();  // a second close does nothing

  auto again = DB::Open(path_, 0644, NoSync());  // the lock is free at once
  ASSERT_TRUE(again.ok()) << again.message();
  db_ = std::move(*again);
  EXPECT_EQ(Get("b", "k"), "v");
}

TEST_F(BoltTest, DamagedPagesGiveErrorsNotCrashes) {
  Open();
  for (int i = 0; i < 400; ++i) ASSERT_TRUE(Put("b", "key" + std::to_string(i), std::string(50, 'v')).ok());
  db_.reset();
  auto clean = ReadFile(path_);
  Meta m0 = Meta::Read(clean.data() + 16), m1 = Meta::Read(clean.data() + 4096 + 16);
  const Meta& m = m1.txid > m0.txid ? m1 : m0;
  std::mt19937 rng(7);
  for (int trial = 0; trial < 60; ++trial) {
    auto bytes = clean;
    // Scribble over one page that is neither a meta page nor past the high-water mark.
    uint64_t page = 2 + rng() % (m.pgid - 2);
    for (int i = 0; i < 64; ++i) bytes[page * 4096 + rng() % 4096] = static_cast<uint8_t>(rng());
    if (trial % 3 == 0) {
      for (size_t i = 0; i < 4096; ++i) bytes[page * 4096 + i] = static_cast<uint8_t>(rng());
    }
    WriteFile(path_, bytes);
    auto r = DB::Open(path_, 0644, NoSync());
    if (!r.ok()) continue;  // e.g. the freelist page was hit
    auto& db = **r;
    (void)db.View([](Tx& tx) {
      Bucket* b = tx.GetBucket("b");
      if (b == nullptr) return base::Status::Ok();
      Cursor c = b->NewCursor();
      for (Item it = c.First(); it; it = c.Next()) {
      }
      for (Item it = c.Last(); it; it = c.Prev()) {
      }
      (void)b->Get("key7");
      (void)tx.Check();
      return base::Status::Ok();
    });
    base::Status w = db.Update([](Tx& tx) {
      auto b = tx.CreateBucketIfNotExists("b");
      if (!b.ok()) return base::Status(b.error());
      return (*b)->Put("key5", "new");
    });
    if (w.ok()) {
      // The commit rewrote the path to key5 only; what it wrote reads back.
      (void)db.View([](Tx& tx) {
        EXPECT_EQ(tx.GetBucket("b")->Get("key5"), std::string_view("new"));
        return base::Status::Ok();
      });
    }
  }
  // A garbage root page makes reads fail with a clear error.
  auto bytes = clean;
  std::fill(bytes.begin() + m.root * 4096, bytes.begin() + (m.root + 1) * 4096, 0xAB);
  WriteFile(path_, bytes);
  auto r = DB::Open(path_, 0644);
  ASSERT_TRUE(r.ok());
  base::Status s = (*r)->View([](Tx& tx) {
    (void)tx.GetBucket("b");
    return base::Status::Ok();
  });
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind(kErrInvalid, 0), 0u) << s.message();
}

}  // namespace
}  // namespace wm::store::bolt
