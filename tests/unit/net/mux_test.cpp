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
    const Request req = MakeRequest(method, target);
    const Mux::Match m = mux_.Resolve(req);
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
  };
  for (const auto& c : cases) EXPECT_EQ(resolve("GET", c.target), c.reached) << c.target;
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
  Redirect(MakeRequest("GET", "/s"), res, "/s/?a=<b>", 301);
  EXPECT_EQ(res.status, 301u);
  EXPECT_EQ(HeaderOf(res, "Location"), "/s/?a=<b>");
  EXPECT_EQ(res.text, "<a href=\"/s/?a=&lt;b&gt;\">Moved Permanently</a>.\n\n");

  Response post;
  Redirect(MakeRequest("POST", "/x"), post, "/y", 302);
  EXPECT_EQ(post.status, 302u);
  EXPECT_EQ(HeaderOf(post, "Location"), "/y");
  EXPECT_EQ(post.text, "");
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
