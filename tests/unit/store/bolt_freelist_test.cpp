// Data file engine, page reuse: the freelist's count slot and pages freed by a
// writer staying out of use while an older reader can see them.
#include <gtest/gtest.h>

#include "bolt_fixture.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {
namespace {

using store::testing::ReadFile;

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

}  // namespace
}  // namespace wm::store::bolt
