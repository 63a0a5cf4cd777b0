// Data file engine: layout of a new file, which meta page an open picks and why it
// refuses a file, commits alternating the meta pages, the growth rule, and the
// file lock between processes.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "bolt_fixture.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {
namespace {

using store::testing::CheckErrors;
using store::testing::ReadFile;
using store::testing::WriteFile;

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

}  // namespace
}  // namespace wm::store::bolt
