// The fixture of the data file engine tests: a database in a fresh folder,
// small helpers to write and read one key, and a consistency check of whatever
// is still open when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/bolt/bucket.h"
#include "store/bolt/db.h"
#include "store/bolt/meta.h"
#include "store/bolt/tx.h"
#include "store_test_util.h"

namespace wm::store::bolt {

inline Options NoSync(uint32_t page_size = 0) {
  Options o;
  o.no_sync = true;
  o.page_size = page_size;
  return o;
}

class BoltTest : public ::testing::Test {
 protected:
  void SetUp() override { path_ = dir_.Path() + "/data.db"; }
  void TearDown() override {
    if (db_) {
      EXPECT_EQ(store::testing::CheckErrors(*db_), "");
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
    auto bytes = store::testing::ReadFile(path_);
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

  wm::test_support::TempDir dir_;
  std::string path_;
  std::unique_ptr<DB> db_;
};

}  // namespace wm::store::bolt
