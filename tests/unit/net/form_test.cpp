#include "net/form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace wm::net {
namespace {

using testing::MakeRequest;
using testing::TempDir;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormValuesTest, ParsesQueryText) {
  struct Case {
    std::string text;
    bool ok;
    Pairs pairs;
  };
  const std::vector<Case> cases = {
      {"", true, {}},
      {"a=1&b=2&a=3", true, {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"x=%41+b%2b&y=%e4%b8%ad", true, {{"x", "A b+"}, {"y", "中"}}},
      {"k&=v&e=", true, {{"k", ""}, {"", "v"}, {"e", ""}}},
      {"&&a=1&", true, {{"a", "1"}}},
      {"a=b=c", true, {{"a", "b=c"}}},
      // Malformed pairs are skipped, the others still count.
      {"a=%zz&b=2", false, {{"b", "2"}}},
      {"a=1&b=%&c=3", false, {{"a", "1"}, {"c", "3"}}},
      {"%4=1&d=%4", false, {}},
      {"a=1;b=2&c=3", false, {{"c", "3"}}},
  };
  for (const auto& c : cases) {
    FormValues form;
    EXPECT_EQ(form.ParseQuery(c.text), c.ok) << c.text;
    EXPECT_EQ(form.Pairs(), c.pairs) << c.text;
  }
}

TEST(FormValuesTest, FirstValueWins) {
  FormValues form;
  ASSERT_TRUE(form.ParseQuery("a=1&b=&a=2"));
  EXPECT_EQ(form.Get("a"), "1");
  EXPECT_EQ(form.All("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(form.Has("b"));
  EXPECT_EQ(form.Get("b"), "");
  EXPECT_FALSE(form.Has("c"));
  EXPECT_EQ(form.Get("c"), "");
  EXPECT_TRUE(form.All("c").empty());
}

TEST(ParseFormTest, BodyFieldsComeBeforeQueryFields) {
  const std::string body = "a=body&c=3";
  const std::string target = "/p?a=query&d=4";
  struct Case {
    std::string method, content_type;
    bool reads_body;
  };
  const std::vector<Case> cases = {
      {"POST", "application/x-www-form-urlencoded", true},
      {"PUT", "Application/X-WWW-Form-Urlencoded; charset=UTF-8", true},
      {"PATCH", "application/x-www-form-urlencoded", true},
      {"GET", "application/x-www-form-urlencoded", false},
      {"DELETE", "application/x-www-form-urlencoded", false},
      {"POST", "text/plain", false},
      {"POST", "multipart/form-data; boundary=x", false},
  };
  for (const auto& c : cases) {
    const Request req = MakeRequest(c.method, target, {{"Content-Type", c.content_type}}, body);
    EXPECT_EQ(HasUrlEncodedBody(req), c.reads_body) << c.method << " " << c.content_type;
    const FormValues form = ParseForm(req);
    if (c.reads_body) {
      EXPECT_EQ(form.Pairs(), (Pairs{{"a", "body"}, {"c", "3"}, {"a", "query"}, {"d", "4"}}));
      EXPECT_EQ(form.Get("a"), "body");
      EXPECT_EQ(ParsePostForm(req).Pairs(), (Pairs{{"a", "body"}, {"c", "3"}}));
    } else {
      EXPECT_EQ(form.Pairs(), (Pairs{{"a", "query"}, {"d", "4"}})) << c.method << " " << c.content_type;
      EXPECT_TRUE(ParsePostForm(req).Pairs().empty());
    }
  }
}

TEST(ParseFormTest, ReadsBodySpooledToFile) {
  TempDir dir;
  Request req = MakeRequest("POST", "/p?q=1", {{"Content-Type", "application/x-www-form-urlencoded"}});
  req.body_file = std::make_shared<const std::string>(dir.Write("body", "callback=cb&x=%2F"));
  const FormValues form = ParseForm(req);
  EXPECT_EQ(form.Pairs(), (Pairs{{"callback", "cb"}, {"x", "/"}, {"q", "1"}}));
}

// A URL-encoded body beyond kMaxFormBytes gives no fields, and a route
// answers 413 without running its handler; at the bound it is still read.
TEST(ParseFormTest, OversizedBodyIsRefused) {
  TempDir dir;
  const std::string fits = "callback=cb&x=" + std::string(kMaxFormBytes - 14, 'a');
  const std::string over = fits + "b";
  struct Case {
    std::string label, body;
    bool spooled, too_large;
  };
  const std::vector<Case> cases = {
      {"at the bound, memory", fits, false, false},
      {"at the bound, spooled", fits, true, false},
      {"over, memory", over, false, true},
      {"over, spooled", over, true, true},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("POST", "/p?q=1", {{"Content-Type", "application/x-www-form-urlencoded"}});
    if (c.spooled) {
      req.body_file = std::make_shared<const std::string>(dir.Write("body", c.body));
    } else {
      req.body = c.body;
    }
    EXPECT_EQ(FormBodyTooLarge(req), c.too_large) << c.label;
    EXPECT_EQ(ParseForm(req).Get("callback"), c.too_large ? "" : "cb") << c.label;
    EXPECT_EQ(ParseForm(req).Get("q"), "1") << c.label;
    bool ran = false;
    Response res;
    RefuseLargeForms([&ran](const Request&, Response&) { ran = true; })(req, res);
    EXPECT_EQ(ran, !c.too_large) << c.label;
    EXPECT_EQ(res.status, c.too_large ? 413u : 200u) << c.label;
  }
}

TEST(ParseFormTest, MalformedBodyPairDoesNotHideTheRest) {
  const Request req = MakeRequest("POST", "/p?callback=q", {{"Content-Type", "application/x-www-form-urlencoded"}},
                                  "bad=%G1&callback=b");
  EXPECT_EQ(ParseForm(req).Get("callback"), "b");
  EXPECT_FALSE(ParseForm(req).Has("bad"));
}

TEST(QueryEscapeTest, RoundTrips) {
  struct Case {
    std::string raw, escaped;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b&c=d/e?", "a+b%26c%3Dd%2Fe%3F"},
      {"中", "%E4%B8%AD"},
      {"100%+", "100%25%2B"},
      {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QueryEscape(c.raw), c.escaped);
    std::string back;
    ASSERT_TRUE(QueryUnescape(c.escaped, back)) << c.escaped;
    EXPECT_EQ(back, c.raw);
  }
  std::string out;
  for (const char* bad : {"%", "%2", "%g0", "a%0"}) EXPECT_FALSE(QueryUnescape(bad, out)) << bad;
}

}  // namespace
}  // namespace wm::net
