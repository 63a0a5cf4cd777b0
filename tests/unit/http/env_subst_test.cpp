#include "http/env_subst.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "store/workspace.h"

#include "temp_dir.h"

namespace wm::http {
namespace {

TEST(PlaceholderTest, FindsShortestRunsWithoutLineFeeds) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"id={{id}}&x={{id}}", {"id", "id"}},
      {"{{ id }}", {" id "}},
      {"{{}}", {""}},
      {"{{a}}}}", {"a"}},
      {"{{{a}}", {"{a"}},
      {"{{a\nb}}", {}},
      {"{{a\n{{b}}", {"b"}},
      {"{{a\r}}", {"a\r"}},
      {"{{a}{{b}}", {"a}{{b"}},
      {"no placeholders", {}},
      {"{{unclosed", {}},
      {"{{x}}{{y}}", {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& p : FindPlaceholders(c.text)) {
      EXPECT_EQ(p.text, "{{" + p.name + "}}");
      got.push_back(p.name);
    }
    EXPECT_EQ(got, c.names) << c.text;
  }
}

TEST(PlaceholderTest, SubstitutesInOrderOnTheRewrittenText) {
  const std::map<std::string, std::string> vars = {
      {"id", "42"}, {"", "EMPTY"}, {"host", "{{port}}"}, {"port", "8080"}, {"self", "{{self}}!"}, {"a", "{{b}}"},
  };
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"id={{id}}&x={{id}}", "id=42&x=42"},
      {"{{ id }}", "{{ id }}"},
      {"{{}}", "EMPTY"},
      {"{{missing}} and {{id}}", "{{missing}} and 42"},
      {"{{id\n}}", "{{id\n}}"},
      {"plain", "plain"},
      // A value holding a placeholder that also occurs later in the text is
      // replaced as well; one that occurs only inside a value stays.
      {"{{host}}:{{port}}", "8080:8080"},
      {"{{host}}", "{{port}}"},
      {"{{a}}", "{{b}}"},
      {"{{self}}", "{{self}}!"},
  };
  for (const auto& c : cases) EXPECT_EQ(*Substitute(c.text, vars), c.want) << c.text;
}

TEST(PlaceholderTest, GrowthIsBounded) {
  // Each value doubles the next placeholder: 2^26 copies without a bound.
  std::map<std::string, std::string> vars;
  std::string text;
  for (char c = 'a'; c < 'z'; ++c) {
    const std::string next(1, static_cast<char>(c + 1));
    vars[std::string(1, c)] = "{{" + next + "}}{{" + next + "}}";
    text += "{{" + std::string(1, c) + "}}";
  }
  auto got = Substitute(text, vars, 1 << 20);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "substituted text larger than 1048576 bytes");
  EXPECT_EQ(Substitute("{{a}}", {{"a", std::string(100, 'x')}}, 100).value(), std::string(100, 'x'));
  EXPECT_FALSE(Substitute("{{a}}", {{"a", std::string(101, 'x')}}, 100).ok());
  EXPECT_FALSE(Substitute("{{a}}" + std::string(96, 'y'), {{"a", "xxxxxx"}}, 100).ok());
}

class UpEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = store::InitBolt(console_, dir_.Path());
    ASSERT_TRUE(db.ok()) << db.message();
    db_ = std::move(*db);
    db_->CreateBuckets();
    ASSERT_TRUE(db_->AddEnvName("dev").ok());
    ASSERT_TRUE(db_->AddEnvName("empty").ok());
    ASSERT_TRUE(db_->UPdateEnv("1", "host", "127.0.0.1:8000").ok());
    ASSERT_TRUE(db_->UPdateEnv("1", "token", "abc").ok());
  }
  void TearDown() override {
    db_.reset();
  }
  std::ostringstream console_;
  test_support::TempDir dir_;
  std::unique_ptr<store::NewBolt> db_;
};

TEST_F(UpEnvTest, ReplacesInEveryTextOrLeavesThemAlone) {
  const std::map<std::string, std::string> texts = {
      {"requrl", "http://{{host}}/x"}, {"ck", "t={{token}}"}, {"header", "X-T: {{token}}\nX-U: {{nope}}"},
      {"parms", "a={{token}}&h={{ host }}"}, {"proxy", "{{host}}"},
  };
  struct Case {
    const char* env;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"1",
       {{"requrl", "http://127.0.0.1:8000/x"}, {"ck", "t=abc"}, {"header", "X-T: abc\nX-U: {{nope}}"},
        {"parms", "a=abc&h={{ host }}"}, {"proxy", "127.0.0.1:8000"}}},
      {"2", texts},   // an environment without variables
      {"99", texts},  // no such environment
      {"x", texts},
  };
  for (const auto& c : cases) {
    auto copy = texts;
    auto got = upEnv(copy, c.env, db_.get());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.want) << c.env;
    EXPECT_EQ(copy, c.want) << c.env << ": the map is rewritten in place";
  }
  auto copy = texts;
  ASSERT_TRUE(upEnv(copy, "1", nullptr).ok());
  EXPECT_EQ(copy, texts);
}

TEST_F(UpEnvTest, TextThatWouldGrowWithoutBoundIsAnErrorAndNothingChanges) {
  std::string chain;
  for (int i = 0; i < 32; ++i) {
    const std::string next = "{{v" + std::to_string(i + 1) + "}}";
    ASSERT_TRUE(db_->UPdateEnv("1", "v" + std::to_string(i), next + next).ok());
    chain += "{{v" + std::to_string(i) + "}}";
  }
  std::map<std::string, std::string> texts = {{"requrl", "http://{{host}}/"}, {"parms", chain}};
  const auto before = texts;
  auto got = upEnv(texts, "1", db_.get());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.message(), "substituted text larger than " + std::to_string(kMaxSubstitutedText) + " bytes");
  EXPECT_EQ(texts, before);
}

}  // namespace
}  // namespace wm::http
