// Data file engine, cursors: walking both ways and seeking.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bolt_fixture.h"
#include "store/bolt/cursor.h"

namespace wm::store::bolt {
namespace {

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

}  // namespace
}  // namespace wm::store::bolt
