#include "net/mux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace wm::net {
namespace {

using testing::HeaderOf;
using testing::MakeRequest;

HandlerFn Named(std::string name) {
  return [name](const Request&, Response& res) { res.text = name; };
}

class MuxTest : public ::testing::Test {
 protected:
  MuxTest() {
    mux_.Handle("/", Named("root"));
    mux_.Handle("/tool/x", Named("x"));
    mux_.Handle("/s/", Named("s"));
    mux_.Handle("/static/", Named("static"));
    mux_.Handle("/static/js/", Named("static-js"));
  }
  // Name of the handler reached, or "301 <location>".
  std::string resolve(const std::string& method, const std::string& target) const {
    Request req = MakeRequest(method, target);
    EXPECT_TRUE(ParseTarget(req)) << target;
    const Mux::Match m = mux_.Resolve(req);
    if (m.status) return std::to_string(m.status);
    if (!m.redirect.empty()) {
      EXPECT_EQ(m.route, nullptr);
      return "301 " + m.redirect;
    }
    if (!m.route) return "none";
    Response res;
    m.route->fn(req, res);
    return res.text;
  }
  Mux mux_;
};

TEST_F(MuxTest, RoutesByExactAndLongestSubtreeMatch) {
  struct Case {
    std::string method, target, reached;
  };
  const std::vector<Case> cases = {
      {"GET", "/", "root"},
      {"GET", "/tool/x", "x"},
      {"POST", "/tool/x?a=1", "x"},  // no pattern filters by method
      {"DELETE", "/tool/x", "x"},
      {"GET", "/tool/x/", "root"},   // an exact pattern covers no sub-path
      {"GET", "/tool/xy", "root"},
      {"GET", "/nothing/here", "root"},
      {"GET", "/s/", "s"},
      {"GET", "/s/a/b.txt", "s"},
      {"GET", "/s/a/", "s"},
      {"GET", "/sx", "root"},
      {"GET", "/static/css/a.css", "static"},
      {"GET", "/static/js/a.js", "static-js"},
      {"GET", "/static/jsx", "static"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.method, c.target), c.reached) << c.method << " " << c.target;
}

TEST_F(MuxTest, RedirectsSubtreeRootsAndUncleanPaths) {
  struct Case {
    std::string target, reached;
  };
  const std::vector<Case> cases = {
      {"/s", "301 /s/"},
      {"/s?x=1&y=%20", "301 /s/?x=1&y=%20"},
      {"/static/js", "301 /static/js/"},
      {"/tool//x", "301 /tool/x"},
      {"/tool//x?q=1", "301 /tool/x?q=1"},
      {"/a/../tool/x", "301 /tool/x"},
      {"/s/./a", "301 /s/a"},
      {"/s/a//", "301 /s/a/"},  // a final slash is kept
      {"/s/a/..", "301 /s"},
      {"/..", "301 /"},
      {"/../../etc/passwd", "301 /etc/passwd"},
      {"//", "301 /"},
      // The location carries the path percent-encoded, the query made safe.
      {"/s/a%20b/.", "301 /s/a%20b"},
      {"/s/%E4%B8%AD/./", "301 /s/%E4%B8%AD/"},
      {"/s/%25%3F%23/.", "301 /s/%25%3F%23"},
      {"/%5cevil.example/.", "301 /%5Cevil.example"},
      {"/s/x/.?a=<b>", "301 /s/x?a=%3Cb%3E"},
      {"/s/..%2f..%2fetc", "301 /etc"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve("GET", c.target), c.reached) << c.target;
}

TEST_F(MuxTest, AnswersWhatCannotBeRouted) {
  struct Case {
    std::string method, target, reached;
  };
  const std::vector<Case> cases = {
      {"CONNECT", "/s", "405"},
      {"CONNECT", "/static", "405"},
      {"CONNECT", "localhost:9090", "405"},
      {"OPTIONS", "*", "200"},
      {"GET", "*", "400"},
      {"OPTIONS", "/tool/x", "x"},
      {"GET", "/s/a%20b.txt%00.png", "400"},
      {"GET", "/s//%0d%0aSet-Cookie:%20pwn=1;%20Path=/", "400"},
      {"GET", "/s/%0a", "400"},
      {"GET", "/s/%7f", "400"},
      {"GET", "/s/a%00/", "400"},
      {"GET", "http://localhost:9090/tool/x", "x"},
      {"GET", "http://localhost:9090/s", "301 /s/"},
      {"GET", "http://localhost:9090", "root"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.method, c.target), c.reached) << c.method << " " << c.target;

  Response res;
  EXPECT_TRUE(mux_.Guarded(MakeRequest("CONNECT", "/s"), res));
  EXPECT_EQ(res.status, 405u);
  EXPECT_TRUE(res.close_connection);
  EXPECT_FALSE(HeaderOf(res, "Allow").empty());
}

TEST(ParseTargetTest, SplitsAndDecodesEveryTargetForm) {
  struct Case {
    std::string method, target;
    bool ok;
    std::string path, query;
  };
  const std::vector<Case> cases = {
      {"GET", "/a%20b?x=1#frag", true, "/a b", "x=1"},
      {"GET", "/s/a%2fb", true, "/s/a/b", ""},
      {"GET", "/a%00b", true, std::string("/a\0b", 4), ""},
      {"GET", "/%zz", false, "", ""},
      {"GET", "/%4", false, "", ""},
      {"GET", "http://h:1/p/q?z", true, "/p/q", "z"},
      {"GET", "HTTP://h/x%41", true, "/xA", ""},
      {"GET", "https://h", true, "/", ""},
      {"GET", "ftp://h/x", false, "", ""},
      {"GET", "mailto:x", false, "", ""},
      {"GET", "h:80", false, "", ""},
      {"GET", "relative/path", false, "", ""},
      {"OPTIONS", "*", true, "*", ""},
      {"CONNECT", "h:80", true, "h:80", ""},
      {"CONNECT", "/s", true, "/s", ""},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest(c.method, c.target);
    EXPECT_EQ(ParseTarget(req), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(req.path, c.path) << c.target;
    EXPECT_EQ(req.raw_query, c.query) << c.target;
  }
}

TEST(EscapePathTest, LeavesNoByteAHeaderOrLinkCouldMisread) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string escaped = EscapePath(all);
  for (unsigned char c : escaped) {
    EXPECT_TRUE(c > 0x20 && c < 0x7f) << int(c);
    EXPECT_EQ(std::string("?#\\\"<>").find(static_cast<char>(c)), std::string::npos) << c;
  }
  EXPECT_EQ(EscapePath("/a b/中%"), "/a%20b/%E4%B8%AD%25");
}

TEST_F(MuxTest, WithoutRootPatternUnmatchedPathsFindNothing) {
  Mux mux;
  mux.Handle("/only", Named("only"));
  EXPECT_EQ(mux.Resolve(MakeRequest("GET", "/other")).route, nullptr);
  EXPECT_NE(mux.Resolve(MakeRequest("GET", "/only")).route, nullptr);
  EXPECT_EQ(mux.PatternCount(), 1u);
}

TEST(RedirectTest, WritesLocationAndLinkForGet) {
  Response res;
  Redirect(MakeRequest("GET", "/s"), res, "/s/?a=<b>&c=%20", 301);
  EXPECT_EQ(res.status, 301u);
  EXPECT_EQ(HeaderOf(res, "Location"), "/s/?a=%3Cb%3E&c=%20");
  EXPECT_EQ(res.text, "<a href=\"/s/?a=%3Cb%3E&amp;c=%20\">Moved Permanently</a>.\n\n");

  Response injected;
  Redirect(MakeRequest("GET", "/s"), injected, std::string("/x\r\nSet-Cookie: a=1") + '\0', 301);
  EXPECT_EQ(HeaderOf(injected, "Location"), "/x%0D%0ASet-Cookie:%20a=1%00");

  Response post;
  Redirect(MakeRequest("POST", "/x"), post, "/y", 302);
  EXPECT_EQ(post.status, 302u);
  EXPECT_EQ(HeaderOf(post, "Location"), "/y");
  EXPECT_EQ(post.text, "");
}

TEST(ResponseTest, HeaderValuesCannotEndTheLine) {
  Response res;
  res.SetHeader("X-Name", std::string("a\r\nSet-Cookie: b=1") + '\0' + "c");
  EXPECT_EQ(HeaderOf(res, "X-Name"), std::string("a  Set-Cookie: b=1 c"));
}

TEST(StripPrefixTest, PassesRemainderOrAnswers404) {
  std::string seen;
  HandlerFn inner = [&](const Request& r, Response& res) {
    seen = r.path;
    res.text = "inner";
  };
  HandlerFn strip = StripPrefix("/s/", inner);

  const Request req = MakeRequest("GET", "/s/dir/a.txt");
  Response res;
  strip(req, res);
  EXPECT_EQ(seen, "dir/a.txt");
  EXPECT_EQ(req.path, "/s/dir/a.txt");
  EXPECT_EQ(res.text, "inner");

  seen = "untouched";
  Response missing;
  strip(MakeRequest("GET", "/other/a.txt"), missing);
  EXPECT_EQ(seen, "untouched");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.text, "404 page not found\n");

  Response same;
  StripPrefix("", inner)(MakeRequest("GET", "/s/a"), same);
  EXPECT_EQ(seen, "/s/a");
}

}  // namespace
}  // namespace wm::net
