#include "web/access_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_test_util.h"

namespace wm::web {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

bool Refused(const std::string& path, bool loopback, const Headers& headers) {
  net::Request req = net::testing::MakeRequest("GET", path, headers);
  req.loopback_peer = loopback;
  req.remote_addr = loopback ? "127.0.0.1:50000" : "192.0.2.10:50000";
  net::Response res;
  const bool refused = RefuseByAccessPolicy(req, res);
  if (refused) {
    EXPECT_EQ(res.status, 403u) << path;
  }
  return refused;
}

TEST(AccessPolicyTest, NetworkPeersReachOnlySharedFolderAndStatic) {
  struct Case {
    std::string path;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"/s", false},           {"/s/", false},           {"/s/x.txt", false},
      {"/static/x.js", false}, {"/tool/supload", false}, {"/tool/ajaxlocalip", false},
      {"/", true},             {"/tool/post", true},     {"/tool/upload", true},
      {"/sx", true},           {"/tool/supload/x", true}, {"/tool/ajaxlocalipx", true},
      {"/tool/ajaxpost", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refused(c.path, false, {{"Host", "192.0.2.1:9090"}}), c.refused) << c.path;
  }
}

TEST(AccessPolicyTest, LoopbackRequestsMustComeFromThisSite) {
  struct Case {
    std::string label;
    Headers headers;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"no headers", {}, false},
      {"host localhost:9090", {{"Host", "localhost:9090"}}, false},
      {"host localhost", {{"Host", "localhost"}}, false},
      {"host LOCALHOST:9090", {{"Host", "LOCALHOST:9090"}}, false},
      {"host 127.0.0.1", {{"Host", "127.0.0.1"}}, false},
      {"host 127.0.0.1:9090", {{"Host", "127.0.0.1:9090"}}, false},
      {"host [::1]:9090", {{"Host", "[::1]:9090"}}, false},
      {"host evil.example", {{"Host", "evil.example"}}, true},
      {"host evil.example:9090", {{"Host", "evil.example:9090"}}, true},
      {"host localhost.evil.example", {{"Host", "localhost.evil.example"}}, true},
      {"host 127.0.0.2", {{"Host", "127.0.0.2:9090"}}, true},
      {"cross-site fetch", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {"same-origin fetch", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {"direct navigation", {{"Host", "localhost:9090"}, {"Sec-Fetch-Site", "none"}}, false},
      {"same origin", {{"Host", "localhost:9090"}, {"Origin", "http://localhost:9090"}}, false},
      {"same origin, default port", {{"Host", "localhost"}, {"Origin", "http://localhost"}}, false},
      {"origin of other site", {{"Host", "localhost:9090"}, {"Origin", "http://evil.example"}}, true},
      {"origin with other port", {{"Host", "localhost:9090"}, {"Origin", "http://localhost:8080"}}, true},
      {"origin with other name", {{"Host", "127.0.0.1:9090"}, {"Origin", "http://localhost:9090"}}, true},
      {"opaque origin", {{"Host", "localhost:9090"}, {"Origin", "null"}}, true},
      {"origin without host", {{"Origin", "http://evil.example"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Refused("/tool/post", true, c.headers), c.refused) << c.label;
}

TEST(AccessPolicyTest, OpenPathsSkipTheSiteChecks) {
  const Headers hostile = {{"Host", "evil.example"}, {"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}};
  for (const std::string path : {"/s/a.txt", "/static/js/post.js", "/tool/supload", "/tool/ajaxlocalip"}) {
    EXPECT_FALSE(Refused(path, true, hostile)) << path;
  }
  EXPECT_TRUE(Refused("/", true, hostile));
}

}  // namespace
}  // namespace wm::web
