#include "http/request_builder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "temp_dir.h"

namespace wm::http {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string header(const net::OutgoingRequest& r, const std::string& name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "<none>";
}

TEST(CookieTextTest, SplitsItemsAndKeepsTheWholeValue) {
  struct Case {
    std::string text;
    std::vector<CookiePair> want;
  } cases[] = {
      {"a=1; b=2", {{"a", "1"}, {" b", "2"}}},
      {"tok=YWJjZA==", {{"tok", "YWJjZA=="}}},  // Base64 padding survives
      {"k= a=b=c ", {{"k", "a=b=c"}}},
      {"novalue; x=", {{" x", ""}}},
      {"=v", {{"", "v"}}},
      {"", {}},
      {";;", {}},
      {"a=1;a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCookieText(c.text), c.want) << c.text;
}

TEST(HeaderTextTest, SplitsLinesAtTheFirstColon) {
  struct Case {
    std::string text;
    bool trim;
    std::vector<HeaderLine> want;
  } cases[] = {
      {"Host: 127.0.0.1:8080\r\nX-A:b", true, {{"Host", "127.0.0.1:8080"}, {"X-A", "b"}}},
      {"Host: 127.0.0.1:8080\r\nX-A:b", false, {{"Host", " 127.0.0.1:8080\r"}, {"X-A", "b"}}},
      {"X-B : v", true, {{"X-B ", "v"}}},
      {"no colon\n\nX-E:", true, {{"X-E", ""}}},
      {"a:b:c:d", true, {{"a", "b:c:d"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHeaderText(c.text, c.trim), c.want) << c.text;
}

TEST(HeaderTextTest, CanonicalNamesAndTokens) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"content-type", "Content-Type"}, {"X-FORWARDED-FOR", "X-Forwarded-For"}, {"etag", "Etag"},
      {"x-a ", "x-a "},  // not a token: unchanged
      {"a_b-c", "A_b-C"},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
  for (const char* ok : {"GET", "PROPFIND", "M-SEARCH", "get"}) EXPECT_TRUE(ValidMethod(ok)) << ok;
  for (const char* bad : {"", "GE T", "GET\r", "P(O)ST"}) EXPECT_FALSE(ValidMethod(bad)) << bad;
}

class MultipartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path();
    fs::create_directories(root_ / "upload");
    std::ofstream(root_ / "upload" / "a.bin", std::ios::binary) << std::string("\x00\x01zz", 4);
    std::ofstream(root_ / "outside.txt") << "from anywhere";
    fs::create_symlink(root_ / "outside.txt", root_ / "upload" / "link.txt");
    std::ofstream(root_ / "locked.txt") << "no read permission";
    fs::permissions(root_ / "locked.txt", fs::perms::none);
    ::mkfifo((root_ / "pipe").c_str(), 0600);
    old_cwd_ = fs::current_path();
    fs::current_path(root_);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
  }
  std::string build(const std::string& parms, std::ostream& console) {
    return BuildMultipart(parms, "BND", console, true).body;
  }
  test_support::TempDir dir_;
  fs::path root_, old_cwd_;
};

TEST_F(MultipartTest, PartsInTextOrder) {
  struct Case {
    std::string parms;
    std::string body;
  } cases[] = {
      {"a=1&b=2",
       "--BND\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
       "--BND\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--BND--\r\n"},
      {"=v", "--BND\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--BND--\r\n"},
      {"=", "--BND--\r\n"},
      {"", "--BND--\r\n"},
      {"novalue&k=YWI=", "--BND\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nYWI=\r\n--BND--\r\n"},
      {"q\"x=1", "--BND\r\nContent-Disposition: form-data; name=\"q\\\"x\"\r\n\r\n1\r\n--BND--\r\n"},
      {"@f=./upload/a.bin",
       "--BND\r\nContent-Disposition: form-data; name=\"f\"; filename=\"./upload/a.bin\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n"s +
           std::string("\x00\x01zz", 4) + "\r\n--BND--\r\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream console;
    EXPECT_EQ(build(c.parms, console), c.body) << c.parms;
    EXPECT_EQ(console.str(), "") << c.parms;
  }
}

TEST_F(MultipartTest, AnyReadableFileIsAttached) {
  const std::string part = "Content-Type: application/octet-stream\r\n\r\nfrom anywhere\r\n";
  for (const std::string& path : std::vector<std::string>{"./outside.txt", "./upload/../outside.txt", "outside.txt",
                                                          (root_ / "outside.txt").string(), "./upload/link.txt"}) {
    std::ostringstream console;
    const std::string body = build("@f=" + path, console);
    EXPECT_NE(body.find("filename=\"" + path + "\"\r\n" + part), std::string::npos) << path << body;
    EXPECT_EQ(console.str(), "") << path;
  }
}

TEST_F(MultipartTest, UnopenableOrSpecialFilesAreLeftOutWithOneLine) {
  const std::string empty = "--BND\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n1\r\n--BND--\r\n";
  std::vector<std::string> paths = {"./upload/missing.bin", "./upload", "upload/", "./pipe", "/dev/zero"};
  if (::geteuid() != 0) paths.push_back("./locked.txt");  // root reads it regardless
  for (const std::string& path : paths) {
    std::ostringstream console;
    EXPECT_EQ(build("@f=" + path + "&x=1", console), empty) << path;
    const std::string line = console.str();
    EXPECT_EQ(line.rfind("open " + path + ": ", 0), 0u) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  }
  std::ostringstream console;
  EXPECT_EQ(build("@f=&x=1", console), empty);  // a file field without a path
}

TEST(BoundaryTest, RandomAndUsable) {
  const std::string a = RandomBoundary(), b = RandomBoundary();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 60u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(SubmissionBuildTest, MethodBodyAndContentType) {
  struct Case {
    SubmissionInput in;
    std::string method, body, content_type;
  } cases[] = {
      {{"post", "http://h/", "a=1&b=2", "1", "", ""}, "POST", "a=1&b=2", "application/x-www-form-urlencoded"},
      {{"get", "http://h/", "a=1", "1", "", ""}, "GET", "", "application/x-www-form-urlencoded"},
      {{"Head", "http://h/", "a=1", "2", "application/json", ""}, "HEAD", "", "application/json"},
      {{"put", "http://h/", "{}", "2", "application/json", ""}, "PUT", "{}", "application/json"},
      {{"put", "http://h/", "{}", "2", " text/plain ", ""}, "PUT", "{}", "text/plain"},
      {{"post", "http://h/", "x", "2", "custom", ""}, "POST", "x", "application/x-www-form-urlencoded"},
      {{"post", "http://h/", "x", "2", "custom", "Content-Type: text/csv"}, "POST", "x", "text/csv"},
      {{"post", "http://h/", "x", "2", "application/json", "Content-Type: text/csv"}, "POST", "x", "text/csv"},
      // The client frames the body itself: framing lines of the header text are left out.
      {{"post", "http://h/", "abcdef", "1", "", "Content-Length: 2\nTransfer-Encoding: chunked\ncontent-length: 9"},
       "POST", "abcdef", "application/x-www-form-urlencoded"},
      // Only the exact name overrides; the final type replaces the lower-case line.
      {{"post", "http://h/", "x", "1", "", "content-type: text/plain"}, "POST", "x",
       "application/x-www-form-urlencoded"},
      {{"delete", "http://h/", "x", "9", "", ""}, "DELETE", "x", "application/x-www-form-urlencoded"},
      {{"options", "http://h/", "", "", "", ""}, "OPTIONS", "", "application/x-www-form-urlencoded"},
  };
  for (const auto& c : cases) {
    std::ostringstream console;
    auto got = BuildSubmission(c.in, console);
    ASSERT_TRUE(got.ok()) << c.in.method;
    EXPECT_EQ(got->request.method, c.method);
    EXPECT_EQ(got->request.body, c.body) << c.in.method << " " << c.in.cy;
    EXPECT_EQ(header(got->request, "Content-Type"), c.content_type) << c.in.header_text;
  }
  std::ostringstream console;
  auto framed = BuildSubmission({"get", "http://h/", "", "1", "", "Content-Length: 10\nX-A: 1\nTransfer-Encoding: x"},
                                console);
  ASSERT_TRUE(framed.ok());
  EXPECT_EQ(framed->request.headers, (std::vector<std::pair<std::string, std::string>>{
                                         {"X-A", "1"}, {"Content-Type", "application/x-www-form-urlencoded"}}));
  EXPECT_FALSE(BuildSubmission({"po st", "http://h/", "", "1", "", ""}, console).ok());
  EXPECT_FALSE(BuildSubmission({"", "http://h/", "", "1", "", ""}, console).ok());
}

TEST(SubmissionBuildTest, HeadersAndMultipart) {
  std::ostringstream console;
  // A multipart body keeps its own type and boundary, whatever the header text says.
  auto got = BuildSubmission(
      {"post", "http://h/", "a=1", "3", "", "X-A: 1\nContent-Type: application/x-www-form-urlencoded\nHost: h:81 \n"
                                             "x-a: 2\nbad line"},
      console);
  ASSERT_TRUE(got.ok());
  const auto& h = got->request.headers;
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0], (std::pair<std::string, std::string>{"X-A", "2"}));
  EXPECT_EQ(h[2], (std::pair<std::string, std::string>{"Host", "h:81"}));
  EXPECT_EQ(h[1].first, "Content-Type");
  const std::string ctype = h[1].second;
  ASSERT_EQ(ctype.rfind("multipart/form-data; boundary=", 0), 0u);
  const std::string boundary = ctype.substr(30);
  EXPECT_EQ(got->request.body, "--" + boundary + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" +
                                   boundary + "--\r\n");
  EXPECT_EQ(CheckSendable(got->request), "");
  auto bad = BuildSubmission({"post", "http://h/", "", "1", "", "X-B : v"}, console);
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(CheckSendable(bad->request), "invalid header field name \"X-B \"");
}

TEST(LoadTestBuildTest, RequestValidation) {
  auto ok = Request("get", "http://h/x", "p=1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->method, "GET");
  EXPECT_EQ(ok->body, "p=1");  // only the exact text "GET" drops the body here
  EXPECT_EQ(Request("GET", "http://h/x", "p=1")->body, "");
  EXPECT_FALSE(Request("G T", "http://h/", "").ok());
  auto bad_url = Request("GET", "http://a b/", "");
  ASSERT_FALSE(bad_url.ok());
  EXPECT_EQ(bad_url.message().rfind("parse \"http://a b/\": ", 0), 0u);
  EXPECT_TRUE(Request("GET", "host.example/x", "").ok());  // a relative reference parses
}

TEST(AddressTest, LenientPathStrictHost) {
  struct Case {
    std::string in, want;  // want "" = parse error
  } cases[] = {
      {"http://h:81/a?b=c#d", "http://h:81/a?b=c#d"},
      {"http://h/a b?q=x|y{z}", "http://h/a%20b?q=x%7Cy%7Bz%7D"},
      {"http://h/\xe4\xb8\xad", "http://h/%E4%B8%AD"},
      {"http://h/a#b#c", "http://h/a#b%23c"},
      {"host.example/x y", "host.example/x%20y"},
      {"http://a b/", ""},
      {"http://h/%zz", ""},
      {"http://h/a\x01", ""},
  };
  for (const auto& c : cases) {
    auto got = NormalizeAddress(c.in);
    if (c.want.empty()) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.message().rfind("parse \"" + c.in + "\": ", 0), 0u) << got.message();
    } else {
      ASSERT_TRUE(got.ok()) << c.in << ": " << got.message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(LoadTestBuildTest, HandleRequestRules) {
  struct Case {
    RequestParts job;
    std::string body, content_type, cookie;
  } cases[] = {
      {{"http://h/", "post", "a=1", {}, {}, "1", ""}, "a=1", "application/x-www-form-urlencoded", "<none>"},
      {{"http://h/", "get", "a=1", {}, {}, "1", ""}, "", "application/x-www-form-urlencoded", "<none>"},
      {{"http://h/", "post", "x", {}, {}, "2", "custom"}, "x", "<none>", "<none>"},
      {{"http://h/", "post", "x", {}, {{"content-type", "text/csv"}}, "2", "custom"}, "x", "text/csv", "<none>"},
      {{"http://h/", "post", "x", {}, {{"Content-Type", "text/csv"}}, "2", " application/json"}, "x",
       "application/json", "<none>"},
      {{"http://h/", "post", "x", {}, {}, "", ""}, "x", "<none>", "<none>"},
      {{"http://h/", "post", "x", {{"a", "1"}, {" b", "YQ=="}}, {}, "", ""}, "x", "<none>", "a=1;  b=YQ=="},
      {{"http://h/", "post", "x", {{"a", "1"}}, {{"Cookie", "z=9"}}, "", ""}, "x", "<none>", "z=9; a=1"},
  };
  for (const auto& c : cases) {
    std::ostringstream console;
    auto got = HandleRequest(c.job, console);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->body, c.body);
    EXPECT_EQ(header(*got, "Content-Type"), c.content_type);
    EXPECT_EQ(header(*got, "Cookie"), c.cookie);
  }
  std::ostringstream console;
  auto untrimmed = HandleRequest({"http://h/", "get", "", {}, {{"x-a", " v "}}, "", ""}, console);
  EXPECT_EQ(header(*untrimmed, "X-A"), " v ");
  auto mp = HandleRequest({"http://h/", "POST", "k=v", {}, {}, "3", ""}, console);
  const std::string ctype = header(*mp, "Content-Type");
  ASSERT_EQ(ctype.rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_NE(mp->body.find("name=\"k\"\r\n\r\nv\r\n"), std::string::npos);
  EXPECT_FALSE(HandleRequest({"http://h/", "BAD METHOD", "", {}, {}, "", ""}, console).ok());
  EXPECT_FALSE(HandleRequest({"http://a b/", "GET", "", {}, {}, "", ""}, console).ok());
}

}  // namespace
}  // namespace wm::http
