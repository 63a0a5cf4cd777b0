#include "web/reply.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net_test_util.h"

namespace wm::web {
namespace {

using net::testing::HeaderOf;
using net::testing::MakeRequest;

constexpr char kJson[] = "application/json;charset=utf-8";
constexpr char kScript[] = "application/javascript;charset=utf-8";
constexpr char kOk[] = R"({"code":1,"msg":"OK","data":null})";

TEST(AjaxTest, WritesEnvelopeAsJsonOrJsonp) {
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    std::string label, method, target, content_type, body;
    std::string type, text;
  };
  const std::vector<Case> cases = {
      {"plain", "GET", "/tool/x", "", "", kJson, kOk},
      {"query callback", "GET", "/tool/x?callback=cb", "", "", kScript, std::string("cb(") + kOk + ")"},
      {"empty callback", "GET", "/tool/x?callback=", "", "", kJson, kOk},
      {"first callback empty", "GET", "/tool/x?callback=&callback=cb", "", "", kJson, kOk},
      {"first callback wins", "GET", "/tool/x?callback=a&callback=b", "", "", kScript, std::string("a(") + kOk + ")"},
      {"escaped callback", "GET", "/tool/x?callback=jQuery1_2%2E3", "", "", kScript,
       std::string("jQuery1_2.3(") + kOk + ")"},
      {"body callback", "POST", "/tool/x", form, "a=1&callback=cb3", kScript, std::string("cb3(") + kOk + ")"},
      {"body before query", "POST", "/tool/x?callback=q", form, "callback=b", kScript, std::string("b(") + kOk + ")"},
      {"body of other type", "POST", "/tool/x", "text/plain", "callback=cb", kJson, kOk},
      {"body on GET", "GET", "/tool/x", form, "callback=cb", kJson, kOk},
      {"malformed query", "GET", "/tool/x?x=%zz&callback=cb", "", "", kScript, std::string("cb(") + kOk + ")"},
      {"callback that is code", "GET", "/tool/x?callback=alert(1)%2F%2F", "", "", kJson, kOk},
      {"callback with markup", "GET", "/tool/x?callback=%3Cscript%3E", "", "", kJson, kOk},
      {"callback starting with a digit", "GET", "/tool/x?callback=1a", "", "", kJson, kOk},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.content_type.empty()) headers.emplace_back("Content-Type", c.content_type);
    net::Response res;
    res.status = 500;
    Ajax(MakeRequest(c.method, c.target, headers, c.body), res, 1, "OK");
    EXPECT_EQ(res.status, 200u) << c.label;
    EXPECT_EQ(HeaderOf(res, "Content-Type"), c.type) << c.label;
    EXPECT_EQ(res.text, c.text) << c.label;
  }
}

TEST(AjaxTest, WritesPayloadsByteExact) {
  struct Case {
    int code;
    std::string msg;
    base::Json data;
    std::string text;
  };
  base::Json record = base::Json::object();
  record["V"] = "2.1";
  record["Z"] = "";
  record["S"] = "<b>&</b>";
  record["IsN"] = true;
  const std::vector<Case> cases = {
      {-1, "", nullptr, R"({"code":-1,"msg":"","data":null})"},
      {1, "上传成功", base::Json{{"path", "./upload/a&b.txt"}},
       R"({"code":1,"msg":"上传成功","data":{"path":"./upload/a\u0026b.txt"}})"},
      {1, "OK", record, R"({"code":1,"msg":"OK","data":{"V":"2.1","Z":"","S":"\u003cb\u003e\u0026\u003c/b\u003e","IsN":true}})"},
      {-2, "no <new> version", base::Json::array({"127.0.0.1", 9090}),
       R"({"code":-2,"msg":"no \u003cnew\u003e version","data":["127.0.0.1",9090]})"},
      {1, "bad \xff", base::Json::array(), R"({"code":1,"msg":"bad \ufffd","data":[]})"},
  };
  for (const auto& c : cases) {
    net::Response res;
    Ajax(MakeRequest("GET", "/tool/x"), res, c.code, c.msg, c.data);
    EXPECT_EQ(res.text, c.text);
  }
}

TEST(GetIpTest, PrefersRealIpHeaderThenPeerAddress) {
  struct Case {
    std::string real_ip, remote, ip;
  };
  const std::vector<Case> cases = {
      {"", "10.0.0.7:5555", "10.0.0.7"},
      {"", "127.0.0.1:1", "127.0.0.1"},
      {"", "[::1]:5", "localhost"},
      {"", "[::ffff:10.0.0.1]:80", "localhost"},
      {"1.2.3.4", "10.0.0.7:5555", "1.2.3.4"},
      {"1.2.3.4", "[::1]:5", "1.2.3.4"},
  };
  for (const auto& c : cases) {
    net::Request req = MakeRequest("GET", "/");
    req.remote_addr = c.remote;
    if (!c.real_ip.empty()) req.headers.insert("x-real-ip", c.real_ip);
    EXPECT_EQ(GetIp(req), c.ip) << c.remote << " / " << c.real_ip;
  }
  // A present but empty header does not count.
  net::Request req = MakeRequest("GET", "/");
  req.remote_addr = "10.0.0.7:1";
  req.headers.insert("X-Real-Ip", "");
  EXPECT_EQ(GetIp(req), "10.0.0.7");
}

TEST(GetHostPortTest, SplitsAtColons) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    Map out;
  };
  const std::vector<Case> cases = {
      {"example:8080", {{"host", "example"}, {"port", "8080"}}},
      {"example", {{"host", "example"}}},
      {"", {}},
      {"a:b:c", {{"host", "a"}, {"port", "b"}}},
      {":80", {{"host", ""}, {"port", "80"}}},
      {"host:", {{"host", "host"}, {"port", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetHostPort(c.text), c.out) << c.text;
}

TEST(GetLocalIpTest, ListsAddressesWithoutPrefixLength) {
  auto ips = GetLocalIp();
  ASSERT_TRUE(ips.ok()) << ips.message();
  bool loopback = false;
  for (const auto& ip : *ips) {
    EXPECT_EQ(ip.find('/'), std::string::npos) << ip;
    EXPECT_FALSE(ip.empty());
    loopback = loopback || ip == "127.0.0.1" || ip == "::1";
  }
  EXPECT_TRUE(loopback) << "the loopback interface should be listed";
}

TEST(Md5Test, HexDigest) { EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72"); }

}  // namespace
}  // namespace wm::web
