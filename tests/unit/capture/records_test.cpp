#include "capture/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace wm::capture {
namespace {

TEST(RecordsTest, StatusFromHeadReadsTheFirstThreeDigitRunOfTheFirstLine) {
  const struct {
    const char* head;
    int code;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nX: 200\r\n", 404},
      {"HTTP/1.0 200 OK\r\n", 200},
      {"HTTP/1.1 20 Short\r\nX: 500\r\n", 999},
      {"", 999},
      {"garbage 1234\r\n", 123},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusFromHead(c.head), c.code) << c.head;
}

TEST(RecordsTest, CodingFromHeadTakesThreeToTenCharactersTrimmedLastLineWins) {
  const struct {
    const char* head;
    const char* coding;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", "gzip"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip, deflate, br\r\n", "gzip, def"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: br\r\n", "br"},
      {"HTTP/1.1 200 OK\r\nContent-Encoding:br\r\n", ""},
      {"HTTP/1.1 200 OK\r\ncontent-encoding: gzip\r\n", ""},
      {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Encoding: deflate\r\n", "deflate"},
      {"HTTP/1.1 200 OK\r\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CodingFromHead(c.head), c.coding) << c.head;
}

TEST(RecordsTest, ParseTargetSplitsAbsoluteAndOriginForms) {
  CaptureUrl u;
  ASSERT_TRUE(ParseTarget("http://Example.com:8080/a%20b/c?x=1&y=2", u));
  EXPECT_EQ(u.scheme, "http");
  EXPECT_EQ(u.host, "Example.com:8080");
  EXPECT_EQ(u.path, "/a%20b/c");
  EXPECT_EQ(u.raw_query, "x=1&y=2");
  EXPECT_EQ(DecodedPath(u), "/a b/c");

  CaptureUrl bare;
  ASSERT_TRUE(ParseTarget("http://[::1]?q", bare));
  EXPECT_EQ(bare.host, "[::1]");
  EXPECT_EQ(bare.path, "");
  EXPECT_EQ(bare.raw_query, "q");

  CaptureUrl origin;
  ASSERT_TRUE(ParseTarget("/p?q=1", origin));
  EXPECT_EQ(origin.scheme, "");
  EXPECT_EQ(origin.host, "");
  EXPECT_EQ(origin.path, "/p");

  for (const char* bad : {"http://", "http://user@host/", "nonsense", "http://ho st/"}) {
    CaptureUrl b;
    EXPECT_FALSE(ParseTarget(bad, b)) << bad;
  }
}

TEST(RecordsTest, HeadTextPutsHostFirstAndCanonicalisesNames) {
  boost::beast::http::fields f;
  f.insert("user-agent", "t");
  f.insert("Host", "ignored");
  f.insert("x-REQUEST-id", "7");
  f.insert("weird_name", "v");
  EXPECT_EQ(HeadText("GET / HTTP/1.1", f, "h:1"),
            "GET / HTTP/1.1\r\nHost: h:1\r\nUser-Agent: t\r\nX-Request-Id: 7\r\nweird_name: v\r\n");
}

TEST(RecordsTest, HpMessagesHaveTwelveKeysInOrderAndValidText) {
  RequestMess req;
  req.Uid = 3;
  req.Method = "POST";
  req.Url = {"http", "h:81", "/a%2Fb", "q=1"};
  req.Header = "POST /a%2Fb?q=1 HTTP/1.1\r\n";
  req.Ip = "127.0.0.1:81";
  const std::string text = RequestHp(req, std::string("x=\xff<"));
  EXPECT_EQ(text,
            "{\"Uuid\":3,\"Url\":\"h:81\",\"Protocol\":\"http\",\"Host\":\"\",\"Method\":\"POST\",\"Path\":\"/a/b\","
            "\"Param\":\"x=\\ufffd\\u003c\",\"Code\":0,\"Header\":\"POST /a%2Fb?q=1 HTTP/1.1\\r\\n\","
            "\"Body\":\"\",\"Ip\":\"127.0.0.1:81\",\"State\":1}");

  ResponseMess res;
  res.Uid = 3;
  res.Code = 404;
  res.Url = req.Url;
  res.Header = "HTTP/1.1 404 Not Found\r\n";
  const auto json = nlohmann::ordered_json::parse(ResponseHp(res, "body"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Uuid", "Url", "Protocol", "Host", "Method", "Path", "Param", "Code",
                                            "Header", "Body", "Ip", "State"}));
  EXPECT_EQ(json["Method"], "");
  EXPECT_EQ(json["Code"], 404);
  EXPECT_EQ(json["Body"], "body");
  EXPECT_EQ(json["State"], 2);
}

TEST(RecordsTest, UidsCountUpFromOne) {
  const int64_t first = NextUid();
  EXPECT_GE(first, 1);
  EXPECT_EQ(NextUid(), first + 1);
}

}  // namespace
}  // namespace wm::capture
