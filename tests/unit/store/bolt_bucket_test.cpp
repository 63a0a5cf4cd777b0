// Data file engine, buckets and values: error texts and codes, inline buckets,
// values on overflow slots, per-bucket sequences.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bolt_fixture.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {
namespace {

using store::testing::ReadFile;

TEST_F(BoltTest, ErrorTexts) {
  Open();
  ASSERT_TRUE(Put("b", "plain", "v").ok());
  struct Case {
    const char* name;
    std::function<base::Status(Tx&)> op;
    const char* error;
    base::ErrorCode code;
  };
  using C = base::ErrorCode;
  std::vector<Case> cases = {
      {"empty key", [](Tx& tx) { return tx.GetBucket("b")->Put("", "v"); }, kErrKeyRequired, C::kInvalidArgument},
      {"long key", [](Tx& tx) { return tx.GetBucket("b")->Put(std::string(32769, 'k'), "v"); }, kErrKeyTooLarge, C::kLimit},
      {"empty bucket name", [](Tx& tx) { return tx.CreateBucket("").ok() ? base::Status() : tx.CreateBucket("").error(); }, kErrBucketNameRequired, C::kInvalidArgument},
      {"bucket exists", [](Tx& tx) { auto r = tx.CreateBucket("b"); return r.ok() ? base::Status() : r.error(); }, kErrBucketExists, C::kAlreadyExists},
      {"bucket over value", [](Tx& tx) { auto r = tx.GetBucket("b")->CreateBucket("plain"); return r.ok() ? base::Status() : r.error(); }, kErrIncompatibleValue, C::kIncompatible},
      {"value over bucket", [](Tx& tx) { return tx.Root().Put("b", "v"); }, kErrIncompatibleValue, C::kIncompatible},
      {"delete bucket as value", [](Tx& tx) { return tx.Root().Delete("b"); }, kErrIncompatibleValue, C::kIncompatible},
      {"delete missing bucket", [](Tx& tx) { return tx.DeleteBucket("zz"); }, kErrBucketNotFound, C::kNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = db_->Update(c.op);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), c.error);
    EXPECT_EQ(s.code(), c.code);
  }
  EXPECT_EQ(Get("b", "plain"), "v");
  // A read transaction cannot write.
  auto tx = db_->Begin(false);
  ASSERT_TRUE(tx.ok());
  EXPECT_EQ((*tx)->GetBucket("b")->Put("x", "y").message(), kErrTxNotWritable);
  EXPECT_TRUE((*tx)->GetBucket("b")->Put("x", "y").error().IsFailedPrecondition());
}

TEST_F(BoltTest, CreateBucketIfNotExistsOpensTheBucketThatIsThere) {
  Open();
  ASSERT_TRUE(Put("b", "k", "v").ok());
  ASSERT_TRUE(db_->Update([](Tx& tx) -> base::Status {
    auto again = tx.CreateBucketIfNotExists("b");
    if (!again.ok()) return again.error();
    EXPECT_EQ((*again)->Get("k"), std::string_view("v"));
    // A plain value under the name is not a bucket to open.
    auto over_value = (*again)->CreateBucketIfNotExists("k");
    EXPECT_EQ(over_value.code(), base::ErrorCode::kIncompatible);
    return base::Status::Ok();
  }).ok());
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

}  // namespace
}  // namespace wm::store::bolt
