// Data file engine on damaged files: scribbled pages give errors, never crashes.
#include <gtest/gtest.h>

#include <random>

#include "bolt_fixture.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {
namespace {

using store::testing::ReadFile;
using store::testing::WriteFile;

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

// A write never builds on a page whose keys are out of order: it reports the
// damage instead of committing pages that hide entries from lookups.
TEST_F(BoltTest, WriteOverKeysOutOfOrderIsACorruptionError) {
  Open();
  ASSERT_TRUE(Put("b", "ka", std::string(1500, 'v')).ok());
  ASSERT_TRUE(Put("b", "kb", std::string(1500, 'w')).ok());
  db_.reset();
  auto bytes = ReadFile(path_);
  const std::string file(bytes.begin(), bytes.end());
  const size_t a = file.find("ka" + std::string(8, 'v')), b = file.find("kb" + std::string(8, 'w'));
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  std::swap(bytes[a + 1], bytes[b + 1]);  // the leaf now holds "kb" before "ka"
  WriteFile(path_, bytes);
  Open();
  base::Status s = Put("b", "kc", "v");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message().rfind(kErrInvalid, 0), 0u) << s.message();
  EXPECT_TRUE(s.error().IsCorrupt());
  db_.reset();  // the damage stays; nothing to check on tear-down
}

}  // namespace
}  // namespace wm::store::bolt
