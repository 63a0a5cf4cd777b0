// Tests of the workspace operations on a real data file in a temporary
// working folder: start-up, history paging/search/replace/delete,
// environments, projects and document groups. The data file is checked for
// consistency after every test.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "store/workspace.h"
#include "store_test_util.h"

namespace wm::store {
namespace {

using wm::store::testing::CheckErrors;
using wm::store::testing::TempDir;

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto h = InitBolt(console_, dir_.Path());
    ASSERT_TRUE(h.ok()) << h.message();
    ws_ = std::move(*h);
    ws_->CreateBuckets();
  }
  void TearDown() override {
    if (ws_) {
      EXPECT_EQ(CheckErrors(ws_->boltdb()), "");
    }
  }

  static OutData entry(const std::string& url) {
    OutData r;
    r.Method = "GET";
    r.Response = "body of " + url;
    r.HeaderBase = {{"URL", url}, {"Method", "GET"}};
    return r;
  }
  static std::string key(int i) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%032x", i);
    return buf;
  }
  void save(int n, const std::string& url_prefix = "http://h/") {
    for (int i = 1; i <= n; ++i) ASSERT_TRUE(ws_->UpdateHistory(key(i), entry(url_prefix + std::to_string(i))).ok());
  }
  std::vector<std::string> uuids(const HistoryPage& p) {
    std::vector<std::string> out;
    for (const auto& r : p.records) out.push_back(r.Uuid);
    return out;
  }

  TempDir dir_;
  std::ostringstream console_;
  std::unique_ptr<NewBolt> ws_;
};

TEST_F(WorkspaceTest, FirstStartCreatesTheFileAndBucketsAndSaysWhere) {
  std::string path = dir_.Path() + "/data/quillet_blot.db";
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(console_.str(), "start\n数据保存地址:" + path + "\n");
  ASSERT_TRUE(ws_->boltdb().View([](bolt::Tx& tx) {
    std::vector<std::string> names;
    (void)tx.Root().ForEach([&](std::string_view k, std::string_view, bool is_bucket) {
      EXPECT_TRUE(is_bucket);
      names.emplace_back(k);
      return base::Status::Ok();
    });
    EXPECT_EQ(names, (std::vector<std::string>{"doc", "env", "env_name", "history", "hrel", "project"}));
    return base::Status::Ok();
  }).ok());
  // A second start leaves the file unchanged.
  ws_.reset();
  auto before = testing::ReadFile(path);
  std::ostringstream again;
  auto h = InitBolt(again, dir_.Path());
  ASSERT_TRUE(h.ok());
  (*h)->CreateBuckets();
  EXPECT_EQ(testing::ReadFile(path), before);
  ws_ = std::move(*h);
}

TEST_F(WorkspaceTest, HistoryPagesNewestFirst) {
  struct Case {
    int entries;
    std::string start;
    std::vector<std::string> want;
    bool more;
  };
  auto range = [](int hi, int lo) {
    std::vector<std::string> v;
    for (int i = hi; i >= lo; --i) v.push_back(std::to_string(i));
    return v;
  };
  std::vector<Case> cases = {
      {0, "", {}, false},
      {3, "", range(3, 1), false},
      {30, "", range(30, 1), false},
      {31, "", range(31, 2), true},
      {31, "2", {"1"}, false},
      {31, "abc", {}, false},  // not a number counts as 0: nothing lies below it
      {31, "99", {}, false},   // beyond every key
      {31, "17", range(16, 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("entries " + std::to_string(c.entries) + " start '" + c.start + "'");
    TearDown();
    ws_.reset();
    std::filesystem::remove_all(dir_.Path() + "/data");
    SetUp();
    save(c.entries);
    auto page = ws_->GetHistory(c.start, "", 30);
    ASSERT_TRUE(page.ok()) << page.message();
    EXPECT_EQ(uuids(*page), c.want);
    EXPECT_EQ(page->more, c.more);
  }
}

TEST_F(WorkspaceTest, SavingARequestAgainReplacesItsEntry) {
  save(3);
  OutData again = entry("http://h/2?again");
  ASSERT_TRUE(ws_->UpdateHistory(key(2), again).ok());
  auto page = ws_->GetHistory("", "", 30);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(uuids(*page), (std::vector<std::string>{"4", "3", "1"}));
  auto got = ws_->GetHistoryByUUID(key(2));
  ASSERT_TRUE(got.ok());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->Uuid, "4");
  EXPECT_EQ((*got)->Md5UUid, key(2));
  EXPECT_EQ((*got)->HeaderBase.at("URL"), "http://h/2?again");
  // Unknown request keys report the store's message.
  auto missing = ws_->GetHistoryByUUID(key(99));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "get uuid error");
}

TEST_F(WorkspaceTest, SearchWalksAsFarAsNeededAndSkipsUndecodableEntries) {
  save(40, "http://h/x");  // URLs http://h/x1 .. x40
  ASSERT_TRUE(ws_->UpdateHistory(key(100), entry("http://abc/1")).ok());
  OutData no_url;
  no_url.Method = "GET";
  ASSERT_TRUE(ws_->UpdateHistory(key(101), no_url).ok());
  ASSERT_TRUE(ws_->Update("history", itob(500), "not a record").ok());
  auto page = ws_->GetHistory("", "abc", 30);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(uuids(*page), (std::vector<std::string>{"42", "41"}));  // entry without URL matches too
  EXPECT_FALSE(page->more);
  page = ws_->GetHistory("", "x3", 3);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(uuids(*page), (std::vector<std::string>{"42", "39", "38"}));
  EXPECT_TRUE(page->more);  // the cursor stands on an older entry, matching or not
}

TEST_F(WorkspaceTest, DeleteHistory) {
  save(3);
  struct Case {
    std::string seq, md5, error;
    std::vector<std::string> left;
  };
  std::vector<Case> cases = {
      {"", key(1), "strconv.Atoi: parsing \"\": invalid syntax", {"3", "2", "1"}},
      {"x", key(1), "strconv.Atoi: parsing \"x\": invalid syntax", {"3", "2", "1"}},
      {"2", key(2), "", {"3", "1"}},
      {"2", key(2), "", {"3", "1"}},  // deleting what is gone is no error
      {"3", "", "", {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("seq '" + c.seq + "'");
    base::Status s = ws_->DelHistory(c.seq, c.md5);
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error);
    auto page = ws_->GetHistory("", "", 30);
    ASSERT_TRUE(page.ok());
    EXPECT_EQ(uuids(*page), c.left);
  }
  EXPECT_EQ(ws_->GetHistoryByUUID(key(2)).message(), "get uuid error");
  // A start id of a deleted entry still continues below it.
  ASSERT_TRUE(ws_->UpdateHistory(key(9), entry("http://h/9")).ok());
  auto page = ws_->GetHistory("2", "", 30);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(uuids(*page), (std::vector<std::string>{"1"}));
}

TEST_F(WorkspaceTest, EnvironmentsAndVariables) {
  ASSERT_TRUE(ws_->AddEnvName("开发").ok());
  ASSERT_TRUE(ws_->AddEnvName("test").ok());
  auto names = ws_->GetEnvName();
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(*names, (std::vector<EnvName>{{1, "开发"}, {2, "test"}}));

  struct Case {
    std::string id, key, value, error;
  };
  std::vector<Case> cases = {
      {"1", "host", "a", ""},          {"1", "host", "b", ""},
      {"1", " sp ", "blank", ""},      {"01", "host", "zero-one", ""},
      {"2", "host", "two", ""},        {"7", "host", "x", "环境项目id获取失败，因此不能添加"},
      {"abc", "host", "x", "环境项目id传递的不正确"},
  };
  for (const auto& c : cases) {
    base::Status s = ws_->UPdateEnv(c.id, c.key, c.value);
    EXPECT_EQ(s.ok() ? "" : s.message(), c.error) << c.id;
  }
  auto env1 = ws_->GetEnv("1", false);
  ASSERT_TRUE(env1.ok());
  EXPECT_EQ(*env1, (std::map<std::string, std::string>{{"host", "b"}, {" sp ", "blank"}}));
  auto full = ws_->GetEnv("1", true);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->count("env_1_host"), 1u);
  // Environment 10 does not see environment 1's variables and the reverse.
  ASSERT_TRUE(ws_->Update("env_name", itob(10), *Encode(EnvName{10, "ten"})).ok());
  ASSERT_TRUE(ws_->UPdateEnv("10", "only10", "v").ok());
  EXPECT_EQ(ws_->GetEnv("1", false)->count("only10"), 0u);
  EXPECT_EQ(*ws_->GetEnv("10", false), (std::map<std::string, std::string>{{"only10", "v"}}));
  EXPECT_TRUE(ws_->GetEnv("3", false)->empty());

  EXPECT_TRUE(ws_->UPdateEnvName(2, "renamed"));
  EXPECT_TRUE(ws_->UPdateEnvName(99, "nothing"));
  EXPECT_EQ(ws_->GetEnvName()->at(1), (EnvName{2, "renamed"}));
  EXPECT_EQ(ws_->GetEnvName()->size(), 3u);
}

TEST_F(WorkspaceTest, ProjectsAndDocumentGroups) {
  ASSERT_TRUE(ws_->AddProject("一").ok());
  ASSERT_TRUE(ws_->AddProject("two").ok());
  EXPECT_EQ(*ws_->GetProjectName(), (std::vector<Project>{{1, "一"}, {2, "two"}}));
  EXPECT_EQ(*ws_->GetProName(), *ws_->GetProjectName());
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(ws_->AddDoc("g" + std::to_string(i), i % 2 == 0 ? "1" : "2").ok());
  auto docs = ws_->GetProDoc("1");
  ASSERT_TRUE(docs.ok());
  std::vector<std::string> ids;
  for (const auto& d : *docs) ids.push_back(d.Id);
  EXPECT_EQ(ids, (std::vector<std::string>{"doc_1_10", "doc_1_2", "doc_1_4", "doc_1_6", "doc_1_8"}));
  EXPECT_EQ(docs->front().Name, "g10");
  EXPECT_TRUE(ws_->GetProDoc("3")->empty());
  EXPECT_NE(console_.str().find("doc_1_\n"), std::string::npos);
}

TEST(WorkspaceStartTest, BadDataFileLeavesNoHandleAndSaysWhy) {
  TempDir dir;
  std::filesystem::create_directories(dir.Path() + "/data");
  testing::WriteFile(dir.Path() + "/data/quillet_blot.db", std::vector<uint8_t>(10000, 0x55));
  std::ostringstream console;
  auto h = InitBolt(console, dir.Path());
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.message(), "invalid database");
  EXPECT_EQ(console.str(), "start\ninvalid database\n");
}

TEST(WorkspaceStartTest, RecordsThatDoNotDecodeAreSkippedByListings) {
  TempDir dir;
  std::ostringstream console;
  auto h = InitBolt(console, dir.Path());
  ASSERT_TRUE(h.ok());
  NewBolt& ws = **h;
  ws.CreateBuckets();
  ASSERT_TRUE(ws.AddEnvName("ok").ok());
  ASSERT_TRUE(ws.Update("env_name", itob(5), "\x03\xff\x81").ok());
  ASSERT_TRUE(ws.Update("project", itob(1), "garbage").ok());
  EXPECT_EQ(*ws.GetEnvName(), (std::vector<EnvName>{{1, "ok"}}));
  EXPECT_TRUE(ws.GetProjectName()->empty());
  EXPECT_EQ(CheckErrors(ws.boltdb()), "");
}

// The history writer: saves are numbered in the order they were handed over,
// waiting saves share one commit, a failing save is reported on the console,
// and closing writes what is queued.
class HistoryWriterTest : public WorkspaceTest {
 protected:
  static OutData numbered(int i) {
    OutData r = entry("http://h/" + std::to_string(i));
    r.Response = std::string(200, 'x');
    return r;
  }
  uint64_t txid() {
    auto tx = ws_->boltdb().Begin(false);
    return tx.ok() ? (*tx)->id() : 0;
  }
  // Every entry, oldest first, as "uuid url".
  std::vector<std::string> entries() {
    auto page = ws_->GetHistory("", "", 100000);
    EXPECT_TRUE(page.ok());
    std::vector<std::string> out;
    for (auto it = page->records.rbegin(); it != page->records.rend(); ++it) {
      out.push_back(it->Uuid + " " + it->HeaderBase.at("URL"));
    }
    return out;
  }
};

TEST_F(HistoryWriterTest, SavesAreNumberedInHandOverOrderAndWaitingSavesShareACommit) {
  constexpr int kSaves = 400;
  const uint64_t before = txid();
  for (int i = 1; i <= kSaves; ++i) ASSERT_TRUE(ws_->SaveHistory(key(i), numbered(i)));
  ws_->FlushHistory();
  std::vector<std::string> want;
  for (int i = 1; i <= kSaves; ++i) want.push_back(std::to_string(i) + " http://h/" + std::to_string(i));
  EXPECT_EQ(entries(), want);
  // Each commit flushes twice; saves that waited behind one went out together.
  EXPECT_LT(txid() - before, uint64_t(kSaves / 4));
}

TEST_F(HistoryWriterTest, ARequestSavedRepeatedlyKeepsOnlyItsNewestEntry) {
  for (int round = 0; round < 3; ++round) {
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(ws_->SaveHistory(key(i % 2), numbered(i)));
  }
  ws_->FlushHistory();
  EXPECT_EQ(entries(), (std::vector<std::string>{"14 http://h/4", "15 http://h/5"}));
  auto by_key = ws_->GetHistoryByUUID(key(1));
  ASSERT_TRUE(by_key.ok());
  ASSERT_TRUE(by_key->has_value());
  EXPECT_EQ((*by_key)->Uuid, "15");
}

TEST_F(HistoryWriterTest, SavesFromManyThreadsAllLandWithDistinctNumbers) {
  constexpr int kThreads = 4, kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ws_->SaveHistory(key(t * kEach + i + 1), numbered(t * kEach + i + 1));
    });
  }
  for (auto& t : threads) t.join();
  ws_->FlushHistory();
  auto all = entries();
  ASSERT_EQ(all.size(), size_t(kThreads * kEach));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].substr(0, all[i].find(' ')), std::to_string(i + 1));
}

TEST_F(HistoryWriterTest, AFailedSaveIsReportedOnTheConsole) {
  ws_->boltdb().Close();  // every transaction from here on fails
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(ws_->SaveHistory(key(i), numbered(i)));
  ws_->FlushHistory();
  const std::string out = console_.str();
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NE(out.find("历史记录保存失败:http://h/" + std::to_string(i) + " database not open\n"), std::string::npos)
        << out;
  }
  ws_.reset();  // nothing left to check in a closed file
}

TEST_F(HistoryWriterTest, CloseWritesEverythingQueuedThenRefusesNewSaves) {
  for (int i = 1; i <= 50; ++i) ASSERT_TRUE(ws_->SaveHistory(key(i), numbered(i)));
  ws_->Close();
  EXPECT_FALSE(ws_->SaveHistory(key(99), numbered(99)));
  EXPECT_FALSE(ws_->GetHistory("", "", 10).ok());
  ws_.reset();

  std::ostringstream console;
  auto again = InitBolt(console, dir_.Path());
  ASSERT_TRUE(again.ok()) << again.message();
  auto page = (*again)->GetHistory("", "", 1000);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->records.size(), 50u);
  EXPECT_EQ(page->records.front().Uuid, "50");
  EXPECT_EQ(CheckErrors((*again)->boltdb()), "");
}

}  // namespace
}  // namespace wm::store
