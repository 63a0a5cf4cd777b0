#include "web/access_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/mux.h"
#include "net_test_util.h"

namespace wm::web {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The policy as the server runs it: behind a mux with the program's kinds of
// patterns, which hands the guard the pattern that serves the path.
class AccessPolicyTest : public ::testing::Test {
 protected:
  AccessPolicyTest() {
    for (const char* p : {"/", "/tool/post", "/tool/upload", "/tool/supload", "/tool/ajaxlocalip", "/tool/ajaxpost",
                          "/tool/getversion", "/s/", "/static/"}) {
      mux_.Handle(p, [](const net::Request&, net::Response& res) { res.text = "served"; });
    }
    mux_.SetGuard(RefuseByAccessPolicy);
  }

  // Status the guard answers with, or 0 when the request goes on to routing.
  unsigned Answer(const std::string& target, bool loopback, const Headers& headers, net::Response* out = nullptr,
                  const std::string& method = "GET") {
    net::Request req = net::testing::MakeRequest(method, target, headers);
    EXPECT_TRUE(net::ParseTarget(req)) << target;
    req.loopback_peer = loopback;
    req.remote_addr = loopback ? "127.0.0.1:50000" : "192.0.2.10:50000";
    net::Response res;
    const bool answered = mux_.Guarded(req, res);
    if (out) *out = res;
    return answered ? res.status : 0;
  }

  net::Mux mux_;
};

TEST_F(AccessPolicyTest, NetworkPeersReachOnlySharedFolderStaticAndTwoEndpoints) {
  struct Case {
    std::string target;
    unsigned answer;
  };
  const std::vector<Case> cases = {
      {"/s", 0},
      {"/s/", 0},
      {"/s/x.txt", 0},
      {"/static", 0},
      {"/static/x.js", 0},
      {"/tool/supload", 0},
      {"/tool/ajaxlocalip", 0},
      {"/", 403},
      {"/tool/post", 403},
      {"/tool/upload", 403},
      {"/sx", 403},
      {"/tool/supload/x", 403},
      {"/tool/supload/", 403},
      {"/tool/ajaxlocalipx", 403},
      {"/tool/ajaxpost", 403},
      // Every spelling is judged by the route that would finally serve it.
      {"/s/../tool/ajaxpost", 403},
      {"/s/..%2ftool/ajaxpost", 403},
      {"/static/%2e%2e/tool/ajaxpost", 403},
      {"//tool/ajaxpost", 403},
      {"/s/..", 403},
      {"/s/./", 0},
      {"http://192.0.2.1:9090/tool/ajaxpost", 403},
      {"http://192.0.2.1:9090/s/x", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Answer(c.target, false, {{"Host", "192.0.2.1:9090"}}), c.answer) << c.target;
  }
}

TEST_F(AccessPolicyTest, MuxRefusesWhatItCannotRouteBeforeThePolicy) {
  struct Case {
    std::string method, target;
    unsigned answer;
  };
  const std::vector<Case> cases = {
      {"CONNECT", "/s", 405},
      {"CONNECT", "/static", 405},
      {"CONNECT", "localhost:9090", 405},
      {"OPTIONS", "*", 200},
      {"GET", "*", 400},
      {"GET", "/s/a%00.png", 400},
      {"GET", "/s//%0d%0aSet-Cookie:%20pwn=1", 400},
      {"GET", "/s/a%7f", 400},
      {"GET", "/s/a%09b", 400},
  };
  for (const auto& c : cases) {
    for (bool loopback : {true, false}) {
      EXPECT_EQ(Answer(c.target, loopback, {{"Host", "localhost:9090"}}, nullptr, c.method), c.answer)
          << c.method << " " << c.target << " loopback " << loopback;
    }
  }
}

TEST_F(AccessPolicyTest, LocalPathsAnswerOnlyPagesOfTheirOwnOrigin) {
  struct Case {
    std::string label;
    Headers headers;
    unsigned answer;
  };
  const std::vector<Case> cases = {
      {"no headers", {}, 0},
      {"host localhost:9090", {{"Host", "localhost:9090"}}, 0},
      {"host localhost", {{"Host", "localhost"}}, 0},
      {"host LOCALHOST:9090", {{"Host", "LOCALHOST:9090"}}, 0},
      {"host 127.0.0.1", {{"Host", "127.0.0.1"}}, 0},
      {"host 127.0.0.1:9090", {{"Host", "127.0.0.1:9090"}}, 0},
      {"host [::1]:9090", {{"Host", "[::1]:9090"}}, 0},
      {"host evil.example", {{"Host", "evil.example"}}, 403},
      {"host evil.example:9090", {{"Host", "evil.example:9090"}}, 403},
      {"host localhost.evil.example", {{"Host", "localhost.evil.example"}}, 403},
      {"host with user", {{"Host", "evil@localhost:9090"}}, 403},
      {"host 127.0.0.2", {{"Host", "127.0.0.2:9090"}}, 403},
      {"cross-site fetch", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site fetch", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"unknown fetch site", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "whatever"}}, 403},
      {"same-origin fetch", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "same-origin"}}, 0},
      {"direct navigation", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "none"}}, 0},
      {"same origin", {{"Host", "localhost:9090"}, {"Origin", "http://localhost:9090"}}, 0},
      {"same origin, default port", {{"Host", "localhost"}, {"Origin", "http://localhost"}}, 0},
      {"origin of other site", {{"Host", "localhost:9090"}, {"Origin", "http://evil.example"}}, 403},
      {"origin with other port", {{"Host", "localhost:9090"}, {"Origin", "http://localhost:8000"}}, 403},
      {"origin with other scheme", {{"Host", "localhost:9090"}, {"Origin", "https://localhost:9090"}}, 403},
      {"origin with other name", {{"Host", "127.0.0.1:9090"}, {"Origin", "http://localhost:9090"}}, 403},
      {"opaque origin", {{"Host", "localhost:9090"}, {"Origin", "null"}}, 403},
      {"origin without host", {{"Origin", "http://evil.example"}}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer("/tool/post", true, c.headers), c.answer) << c.label;
}

TEST_F(AccessPolicyTest, AbsoluteFormTargetNamesTheHost) {
  EXPECT_EQ(Answer("http://evil.example/tool/post", true, {{"Host", "localhost:9090"}}), 403u);
  EXPECT_EQ(Answer("http://localhost:9090/tool/post", true, {{"Host", "evil.example"}}), 0u);
}

TEST_F(AccessPolicyTest, NetworkEndpointsRefuseOtherSitesButNotPlainClients) {
  struct Case {
    std::string label;
    Headers headers;
    unsigned answer;
  };
  const std::vector<Case> cases = {
      {"plain client", {{"Host", "192.0.2.1:9090"}}, 0},
      {"plain client by name", {{"Host", "mypc.lan:9090"}}, 0},
      {"plain client without host", {}, 0},
      {"foreign origin", {{"Host", "192.0.2.1:9090"}, {"Origin", "http://evil.example"}}, 403},
      {"opaque origin", {{"Host", "192.0.2.1:9090"}, {"Origin", "null"}}, 403},
      {"cross-site", {{"Host", "192.0.2.1:9090"}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"same-site", {{"Host", "192.0.2.1:9090"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"own page",
       {{"Host", "192.0.2.1:9090"}, {"Origin", "http://192.0.2.1:9090"}, {"Sec-Fetch-Site", "same-origin"}},
       0},
      {"rebound name",
       {{"Host", "rebind.example:9090"}, {"Origin", "http://rebind.example:9090"}, {"Sec-Fetch-Site", "same-origin"}},
       403},
  };
  for (const std::string path : {"/tool/supload", "/tool/ajaxlocalip"}) {
    for (bool loopback : {true, false}) {
      for (const auto& c : cases) {
        EXPECT_EQ(Answer(path, loopback, c.headers, nullptr, "POST"), c.answer) << path << " " << c.label;
      }
    }
  }
}

TEST_F(AccessPolicyTest, PublicFilesSkipTheSiteChecks) {
  const Headers hostile = {{"Host", "evil.example"}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}};
  for (const std::string target : {"/s/a.txt", "/static/js/post.js", "/s"}) {
    EXPECT_EQ(Answer(target, false, hostile), 0u) << target;
  }
  EXPECT_EQ(Answer("/", true, hostile), 403u);
}

TEST_F(AccessPolicyTest, ToolAnswersForbidFramingBySharedFolderDoesNot) {
  for (const std::string target : {"/", "/tool/post", "/tool/supload", "/static/mkd/"}) {
    net::Response res;
    EXPECT_EQ(Answer(target, true, {{"Host", "localhost:9090"}}, &res), 0u) << target;
    EXPECT_EQ(net::testing::HeaderOf(res, "X-Frame-Options"), "SAMEORIGIN") << target;
    EXPECT_EQ(net::testing::HeaderOf(res, "Content-Security-Policy"), "frame-ancestors 'self'") << target;
  }
  net::Response shared;
  EXPECT_EQ(Answer("/s/a.html", true, {{"Host", "localhost:9090"}}, &shared), 0u);
  EXPECT_EQ(net::testing::HeaderOf(shared, "X-Frame-Options"), "");
}

}  // namespace
}  // namespace wm::web
