#include "loadtest/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "loadtest/engine.h"

namespace wm::loadtest {
namespace {

TEST(InterTestDecodeTest, KeysIgnoreCaseAndNullsLeaveZero) {
  auto t = DecodeInterTest(
      R"({"URL":"http://127.0.0.1/x","seltype":"post","CK":"a=1","header":"X: 1","parms":"p=1","proxy":"",)"
      R"("newenv":"-1","result":2,"C":5,"n":7,"cy":"1","ct":"text/plain","unknown":[1,2],"code":null})");
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_EQ(t.value().Url, "http://127.0.0.1/x");
  EXPECT_EQ(t.value().Seltype, "post");
  EXPECT_EQ(t.value().Ck, "a=1");
  EXPECT_EQ(t.value().NewEnv, "-1");
  EXPECT_EQ(t.value().Result, 2);
  EXPECT_EQ(t.value().C, 5);
  EXPECT_EQ(t.value().N, 7);
  EXPECT_EQ(t.value().Cy, "1");
  EXPECT_EQ(t.value().Code, "");

  auto nulls = DecodeInterTest(R"({"C":null,"N":null,"url":null})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_EQ(nulls.value().C, 0);
  EXPECT_EQ(nulls.value().Url, "");
  EXPECT_TRUE(DecodeInterTest("null").ok());
  // A later key for the same field wins.
  EXPECT_EQ(DecodeInterTest(R"({"url":"a","Url":"b"})").value().Url, "b");
}

TEST(InterTestDecodeTest, MalformedMessagesAreErrors) {
  const char* bad[] = {
      "",  "not json", "{", "[]", "\"text\"", "5",
      R"({"url":5})", R"({"C":"5"})", R"({"N":1.5})", R"({"N":1e3})", R"({"C":true})",
      R"({"N":18446744073709551615})", R"({"header":{"a":"b"}})", R"({"ck":["a"]})",
  };
  for (const char* text : bad) EXPECT_FALSE(DecodeInterTest(text).ok()) << text;
  // Negative numbers decode; the endpoint refuses them with a message.
  EXPECT_EQ(DecodeInterTest(R"({"C":-3})").value().C, -3);
}

TEST(OutTestTest, JsonShape) {
  EXPECT_EQ(OutTest("rate", "5"), R"({"Type":"rate","Msg":"5"})");
  EXPECT_EQ(OutTest("S", "<br/>&"), R"({"Type":"S","Msg":"\u003cbr/\u003e\u0026"})");
  EXPECT_EQ(OutTest("", "url 错误"), "{\"Type\":\"\",\"Msg\":\"url 错误\"}");
}

TEST(InterParsingTest, HeaderMap) {
  const struct {
    std::string text;
    std::map<std::string, std::string> expected;
  } cases[] = {
      {"X-A: 1\nX-A: 2", {{"X-A", " 2"}}},
      {"Host:127.0.0.1:8080", {{"Host", "127.0.0.1:8080"}}},
      {"no colon\nName :v", {{"Name ", "v"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(HeaderMap(c.text), c.expected) << c.text;
}

TEST(InterParsingTest, BlockedHosts) {
  const struct {
    std::string url, blocked;
    bool expected;
  } cases[] = {
      {"http://blocked.example/x", "blocked.example,other.example", true},
      {"http://other.example:8080/", "blocked.example, other.example:8080", true},
      {"http://other.example:8080/", "other.example", false},
      {"http://BLOCKED.example/", "blocked.example", false},
      {"http://blocked.example/", "", false},
      {"blocked.example/x", "blocked.example", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBlockedHost(c.url, c.blocked), c.expected) << c.url << " / " << c.blocked;
}

TEST(InterParsingTest, SummaryLine) {
  const struct {
    InterTest t;
    std::string expected;
  } cases[] = {
      {{.Url = "http://h/", .Seltype = "GET", .C = 1, .N = 10}, "命令行参数参考： -c 1 -n 10 "},
      {{.Url = "http://h/", .Seltype = "get", .C = 2, .N = 3}, "命令行参数参考： -c 2 -n 3 "},
      {{.Url = "http://h/", .Seltype = "post", .Ck = "a=1; b=2", .Parms = "x=1", .C = 5, .N = 50},
       "命令行参数参考： -c 5 -n 50  -c a=1; b=2 <br/> -p x=1 http://h/<br/><br/>"},
      {{.Url = "http://h/", .Seltype = "GET", .Header = "X: 1", .C = 1, .N = 1},
       "命令行参数参考： -c 1 -n 1  -h X: 1 <br/>"},
      // The user's texts are shown as text, never as markup.
      {{.Url = "http://h/?a=1&b=\"'", .Seltype = "POST", .Ck = "k=<b>v</b>", .Header = "X-A:<i>1</i>\nX-B:&amp;",
        .Parms = "q=<img src=x onerror=alert(1)>", .C = 1, .N = 2},
       "命令行参数参考： -c 1 -n 2  -c k=&lt;b&gt;v&lt;/b&gt; <br/> -h X-A:&lt;i&gt;1&lt;/i&gt;\nX-B:&amp;amp; <br/>"
       " -p q=&lt;img src=x onerror=alert(1)&gt; http://h/?a=1&amp;b=&#34;&#39;<br/><br/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryLine(c.t), c.expected);
}

TEST(EngineTest, UnbuildableRequestPrintsOneLineAndSendsNothing) {
  const struct {
    const char* method;
    const char* url;
  } cases[] = {{"GE T", "http://127.0.0.1:1/"}, {"GET", "http://[::1/"}};
  for (const auto& c : cases) {
    ReqParam job;
    job.Method = c.method;
    job.Url = c.url;
    job.N = 10;
    job.C = 2;
    std::ostringstream console;
    job.Run(console);
    const std::string line = console.str();
    ASSERT_GE(line.size(), 7u);
    EXPECT_EQ(line.substr(line.size() - 7), " error\n") << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_EQ(job.Result->Success + job.Result->Fail, 0);
    EXPECT_EQ(job.Result->SumT, 0);
  }
}

TEST(EngineTest, AnExceptionInAnEventLoopBecomesAConsoleLine) {
  // The stop check runs on the loops' own threads; what it throws must not
  // end the process.
  ReqParam job;
  job.Method = "GET";
  job.Url = "http://127.0.0.1:1/";
  job.N = 40;
  job.C = 4;
  std::ostringstream console;
  job.Run(console, []() -> bool { throw std::runtime_error("stop check failed"); });
  const std::string out = console.str();
  EXPECT_NE(out.find("loadtest event loop: stop check failed\n"), std::string::npos) << out;
  EXPECT_LT(job.Result->Success + job.Result->Fail, 40);
}

TEST(ProgressPipeTest, HoldsOneValueAndStops) {
  ProgressPipe pipe;
  EXPECT_TRUE(pipe.Send(3));
  EXPECT_EQ(pipe.Receive(), 3);
  EXPECT_TRUE(pipe.Send(4));
  pipe.StopSending();
  EXPECT_FALSE(pipe.Send(5)) << "a stopped pipe takes nothing, even with a full slot";
  EXPECT_EQ(pipe.Receive(), 4);
  pipe.Close();
  EXPECT_EQ(pipe.Receive(), std::nullopt);
}

}  // namespace
}  // namespace wm::loadtest
