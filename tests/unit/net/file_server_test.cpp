#include "net/file_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "../unprivileged.h"
#include "net/accept_encoding.h"
#include "net/form.h"
#include "net_test_util.h"

namespace wm::net {
namespace {

using testing::BodyBytes;
using testing::HeaderOf;
using testing::MakeRequest;
using testing::TempDir;

constexpr std::time_t kMtime = 1577934245;  // Thu, 02 Jan 2020 03:04:05 GMT
const std::string kHello = "Hello, world!\n";

class FileServerTest : public ::testing::Test {
 protected:
  FileServerTest() {
    root_ = dir_.Mkdir("root");
    setMtime(dir_.Write("root/hello.txt", kHello));
    dir_.Write("root/page", "<html><body>sniffed</body></html>");
    dir_.Write("root/script.js", "var a = 1;");
    dir_.Write("root/dir/index.html", "<p>index</p>");
    dir_.Write("root/dir/other.txt", "other");
    dir_.Write("outside/secret.txt", "secret");
    serve_ = FileServer(std::make_shared<DiskTree>(root_));
  }
  void setMtime(const std::string& path) {
    utimbuf times{kMtime, kMtime};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
  }
  Response get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
               const std::string& method = "GET") {
    Response res;
    serve_(MakeRequest(method, target, std::move(headers)), res);
    return res;
  }

  TempDir dir_;
  std::string root_;
  HandlerFn serve_;
};

TEST_F(FileServerTest, ServesFilesWithTypeAndDate) {
  struct Case {
    std::string target, type, body;
  };
  const std::vector<Case> cases = {
      {"/hello.txt", "text/plain; charset=utf-8", kHello},
      {"hello.txt", "text/plain; charset=utf-8", kHello},  // path without its leading slash
      {"/script.js", "text/javascript; charset=utf-8", "var a = 1;"},
      {"/page", "text/html; charset=utf-8", "<html><body>sniffed</body></html>"},
      {"/dir/", "text/html; charset=utf-8", "<p>index</p>"},
      {"/dir/other.txt", "text/plain; charset=utf-8", "other"},
  };
  for (const auto& c : cases) {
    const Response res = get(c.target);
    EXPECT_EQ(res.status, 200u) << c.target;
    EXPECT_EQ(HeaderOf(res, "Content-Type"), c.type) << c.target;
    EXPECT_EQ(BodyBytes(res), c.body) << c.target;
    EXPECT_EQ(res.BodyLength(), c.body.size()) << c.target;
  }
  EXPECT_EQ(HeaderOf(get("/hello.txt"), "Last-Modified"), "Thu, 02 Jan 2020 03:04:05 GMT");
}

TEST_F(FileServerTest, AnswersByteRanges) {
  struct Case {
    std::string range;
    unsigned status;
    std::string content_range, body;
  };
  const std::vector<Case> cases = {
      {"bytes=0-4", 206, "bytes 0-4/14", "Hello"},
      {"bytes=7-", 206, "bytes 7-13/14", "world!\n"},
      {"bytes=-3", 206, "bytes 11-13/14", "d!\n"},
      {"bytes=5-100", 206, "bytes 5-13/14", ", world!\n"},
      {"bytes=-100", 206, "bytes 0-13/14", kHello},
      {"bytes=13-13", 206, "bytes 13-13/14", "\n"},
      {"bytes= 1-2 ", 206, "bytes 1-2/14", "el"},
      {"Bytes=0-0", 206, "bytes 0-0/14", "H"},
      // Numbers beyond 64 bits saturate instead of failing.
      {"bytes=0-99999999999999999999", 206, "bytes 0-13/14", kHello},
      {"bytes=-99999999999999999999", 206, "bytes 0-13/14", kHello},
      {"bytes=99999999999999999999-", 416, "bytes */14", ""},
      {"bytes=18446744073709551615-", 416, "bytes */14", ""},
      {"bytes=18446744073709551616-18446744073709551617", 416, "bytes */14", ""},
      {"bytes=14-", 416, "bytes */14", ""},
      {"bytes=20-30", 416, "bytes */14", ""},
      // Malformed single ranges.
      {"bytes=5-2", 416, "bytes */14", ""},
      {"bytes=-0", 416, "bytes */14", ""},
      {"bytes=", 416, "bytes */14", ""},
      {"bytes=-", 416, "bytes */14", ""},
      {"bytes=abc", 416, "bytes */14", ""},
      {"bytes=1-x", 416, "bytes */14", ""},
      {"bytes=--1", 416, "bytes */14", ""},
      {"bytes=1-2-3", 416, "bytes */14", ""},
      {"bytes=+1-2", 416, "bytes */14", ""},
      {"bytes=0x1-2", 416, "bytes */14", ""},
      {"bytes=1 -2", 416, "bytes */14", ""},
      // Other units and range lists are ignored: the whole file.
      {"items=0-1", 200, "", kHello},
      {"bytes", 200, "", kHello},
      {"bytes=0-0,2-3", 200, "", kHello},
      {"bytes=99999999999999999999-,0-1", 200, "", kHello},
  };
  for (const auto& c : cases) {
    const Response res = get("/hello.txt", {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status) << c.range;
    EXPECT_EQ(HeaderOf(res, "Content-Range"), c.content_range) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(BodyBytes(res), c.body) << c.range;
    }
  }
  dir_.Write("root/empty.txt", "");
  EXPECT_EQ(get("/empty.txt", {{"Range", "bytes=0-"}}).status, 416u);
  EXPECT_EQ(get("/empty.txt", {{"Range", "bytes=-5"}}).status, 200u);
}

// Serves `target` on another thread; a request that blocks (as an open of a
// named pipe without a writer does) fails the test after five seconds and is
// then released by opening the pipe's other end.
Response getWithin5s(const HandlerFn& serve, const std::string& target, const std::string& fifo) {
  auto done = std::async(std::launch::async, [&serve, target] {
    Response res;
    serve(MakeRequest("GET", target), res);
    return res;
  });
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << target << " blocked the serving thread";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return done.get();
}

TEST_F(FileServerTest, ServesOnlyRegularFilesAndDirectories) {
  const std::string fifo = dir_.Path("root/pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  dir_.Mkdir("root/piped");
  const std::string index_fifo = dir_.Path("root/piped/index.html");
  ASSERT_EQ(::mkfifo(index_fifo.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(fifo.c_str(), dir_.Path("root/link-to-pipe.txt").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir_.Path("root/zero").c_str()), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir_.Path("root/sock");
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  for (const std::string target : {"/pipe", "/link-to-pipe.txt", "/zero", "/sock"}) {
    const Response res = getWithin5s(serve_, target, fifo);
    EXPECT_EQ(res.status, 404u) << target;
  }
  // A folder whose index is a pipe is listed instead; the listing names it.
  const Response listing = getWithin5s(serve_, "/piped/", index_fifo);
  EXPECT_EQ(listing.status, 200u);
  EXPECT_NE(BodyBytes(listing).find("index.html"), std::string::npos);
  ::close(sock);
}

// Files are kept open between requests; every way a file can change is seen
// by the next request, and a deleted file is not held open after it.
TEST_F(FileServerTest, AnswersAFileAsItIsNowAfterEveryChange) {
  const std::string path = dir_.Path("root/changing");
  auto setTime = [](const std::string& file, std::time_t t) {
    utimbuf times{t, t};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
  };
  auto heldOpen = [&] {
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(e.path(), ec).string().find(path) == 0) return true;
    }
    return false;
  };
  struct Step {
    std::string what;
    std::function<void()> change;
    unsigned status;
    std::string body, type;
  };
  const std::vector<Step> steps = {
      {"first answer", [&] { dir_.Write("root/changing", "<html>one</html>"); setTime(path, kMtime); }, 200,
       "<html>one</html>", "text/html; charset=utf-8"},
      {"unchanged", [] {}, 200, "<html>one</html>", "text/html; charset=utf-8"},
      {"written in place, longer",
       [&] { dir_.Write("root/changing", "plain text now"); setTime(path, kMtime); }, 200, "plain text now",
       "text/plain; charset=utf-8"},
      {"written in place, same size, later",
       [&] { dir_.Write("root/changing", "<html>two</html>"); setTime(path, kMtime + 60); }, 200,
       "<html>two</html>", "text/html; charset=utf-8"},
      {"replaced by rename, same size and time",
       [&] {
         dir_.Write("root/new.tmp", "<html>333</html>");
         setTime(dir_.Path("root/new.tmp"), kMtime + 60);
         ASSERT_EQ(::rename(dir_.Path("root/new.tmp").c_str(), path.c_str()), 0);
       },
       200, "<html>333</html>", "text/html; charset=utf-8"},
      {"truncated", [&] { ASSERT_EQ(::truncate(path.c_str(), 6), 0); }, 200, "<html>", "text/html; charset=utf-8"},
      {"deleted", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, 404, "404 page not found\n", ""},
  };
  for (const auto& step : steps) {
    step.change();
    const Response res = get("/changing");
    EXPECT_EQ(res.status, step.status) << step.what;
    EXPECT_EQ(BodyBytes(res), step.body) << step.what;
    if (!step.type.empty()) {
      EXPECT_EQ(HeaderOf(res, "Content-Type"), step.type) << step.what;
    }
  }
  EXPECT_FALSE(heldOpen()) << "the deleted file is still open";

  std::filesystem::create_directory(path);  // now a folder of that name
  EXPECT_EQ(get("/changing").status, 301u);
}

TEST_F(FileServerTest, NameWithNulFindsNothing) {
  EXPECT_EQ(get(std::string("/hello.txt\0.png", 15)).status, 404u);
  EXPECT_EQ(get(std::string("/hello.txt\0/", 12)).status, 404u);
}

TEST_F(FileServerTest, AnswersConditionalRequests) {
  struct Case {
    std::string method, header, value;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"GET", "If-Modified-Since", "Thu, 02 Jan 2020 03:04:05 GMT", 304},
      {"HEAD", "If-Modified-Since", "Fri, 03 Jan 2020 00:00:00 GMT", 304},
      {"GET", "If-Modified-Since", "Thu, 02 Jan 2020 03:04:04 GMT", 200},
      {"GET", "If-Modified-Since", "not a date", 200},
      {"POST", "If-Modified-Since", "Thu, 02 Jan 2020 03:04:05 GMT", 200},
      {"GET", "If-Unmodified-Since", "Thu, 02 Jan 2020 03:04:04 GMT", 412},
      {"GET", "If-Unmodified-Since", "Thu, 02 Jan 2020 03:04:05 GMT", 200},
  };
  for (const auto& c : cases) {
    const Response res = get("/hello.txt", {{c.header, c.value}}, c.method);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.header << ": " << c.value;
    if (c.status == 304) {
      EXPECT_EQ(res.BodyLength(), 0u);
    } else if (c.status == 200) {
      EXPECT_EQ(BodyBytes(res), kHello);
    }
  }
}

TEST_F(FileServerTest, RedirectsDirectoriesAndIndexPages) {
  struct Case {
    std::string target, location;
  };
  const std::vector<Case> cases = {
      {"/dir", "dir/"},
      {"/dir?x=1", "dir/?x=1"},
      {"/dir/index.html", "./"},
      {"/index.html", "./"},
      {"/dir/index.html?a=b", "./?a=b"},
      {"/hello.txt/", "../hello.txt"},
      {"/a b", "a%20b/"},
      {"/c:d", "./c:d/"},
      {"/\r\n", "%0D%0A/"},
      {"/a b/x%y\\.txt/", "../x%25y%5C.txt"},
  };
  dir_.Mkdir("root/a b");
  dir_.Mkdir("root/c:d");
  dir_.Mkdir("root/\r\n");
  dir_.Write("root/a b/x%y\\.txt", "x");
  for (const auto& c : cases) {
    const Response res = get(c.target);
    EXPECT_EQ(res.status, 301u) << c.target;
    EXPECT_EQ(HeaderOf(res, "Location"), c.location) << c.target;
  }
}

TEST_F(FileServerTest, MissingPathsAnswer404AndNothingOutsideTheRoot) {
  for (const std::string target : {"/missing", "/dir/missing.txt", "/hello.txt/more", "/../outside/secret.txt",
                                   "/dir/../../outside/secret.txt", "/..%2Foutside/secret.txt"}) {
    const Response res = get(target);
    EXPECT_EQ(res.status, 404u) << target;
    EXPECT_EQ(BodyBytes(res), "404 page not found\n") << target;
  }
}

TEST_F(FileServerTest, UnreadableFileIsRefused) {
  const std::string path = dir_.Write("root/locked.txt", "x");
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  // 0: as expected; 1: the readable file beside it was not served; 2: the locked one was not refused.
  const int code = unit::RunUnprivileged([&] {
    if (get("/hello.txt").status != 200u) return 1;
    return get("/locked.txt").status == 403u ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

std::string HtmlUnescape(std::string s) {
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&#34;", "\""}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, from.size(), to);
  }
  return s;
}

std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

TEST_F(FileServerTest, ListsFolderWithoutIndexSortedAndEscaped) {
  // Expected order: by raw name, so the folder "ab" comes before the file "ab-c"
  // although "ab/" would sort after it.
  struct Entry {
    std::string name;
    bool dir;
  };
  const std::vector<Entry> sorted = {
      {"100% #1?.txt", false}, {"<x>&'\".txt", false}, {"A.txt", false}, {"ab", true}, {"ab-c", false},
      {"c:d.txt", false},      {"z", true},           {"中文.txt", false},
  };
  for (size_t i = sorted.size(); i-- > 0;) {
    if (sorted[i].dir) {
      dir_.Mkdir("root/list/" + sorted[i].name);
    } else {
      dir_.Write("root/list/" + sorted[i].name, "x");
    }
  }
  const Response res = get("/list/");
  ASSERT_EQ(res.status, 200u);
  EXPECT_EQ(HeaderOf(res, "Content-Type"), "text/html; charset=utf-8");
  const std::string text = BodyBytes(res);
  ASSERT_EQ(text.rfind("<pre>\n", 0), 0u) << text;
  ASSERT_GE(text.size(), 7u);
  EXPECT_EQ(text.substr(text.size() - 7), "</pre>\n");

  const std::regex line_re("<a href=\"([^\"<>]*)\">([^<>]*)</a>\n");
  std::vector<std::string> hrefs, shown;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line_re); it != std::sregex_iterator(); ++it) {
    hrefs.push_back((*it)[1]);
    shown.push_back((*it)[2]);
  }
  ASSERT_EQ(hrefs.size(), sorted.size()) << text;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const std::string want = sorted[i].name + (sorted[i].dir ? "/" : "");
    EXPECT_EQ(HtmlUnescape(shown[i]), want) << "shown text of entry " << i;
    std::string target = PercentDecode(HtmlUnescape(hrefs[i]));
    if (target.rfind("./", 0) == 0) target = target.substr(2);
    EXPECT_EQ(target, want) << "link of entry " << i << ": " << hrefs[i];
    // A link must stay relative: no scheme before the first slash.
    const auto colon = hrefs[i].find(':');
    EXPECT_TRUE(colon == std::string::npos || hrefs[i].find('/') < colon) << hrefs[i];
  }
}

TEST_F(FileServerTest, EmptyFolderListsNothing) {
  dir_.Mkdir("root/empty");
  EXPECT_EQ(BodyBytes(get("/empty/")), "<pre>\n</pre>\n");
}

}  // namespace
}  // namespace wm::net

namespace wm::net {
namespace {

TEST(AcceptsGzipTest, ReadsTheListWithItsWeights) {
  const struct {
    const char* field;
    bool accepts;
  } cases[] = {
      {"gzip", true},
      {"gzip, deflate, br", true},
      {"deflate, GZIP;q=0.5", true},
      {"x-gzip", true},
      {"*", true},
      {"*;q=0.1", true},
      {"", false},
      {"identity", false},
      {"deflate, br", false},
      {"gzip;q=0", false},
      {"gzip; Q=0.000", false},
      {"gzip;q=0.", false},
      {"gzip;q=0.001", true},
      {"*, gzip;q=0", false},
      {"*;q=0", false},
      {"gzip;q=0, x-gzip", true},
      {"gzipped", false},
      {"br;q=1, gzip ;level=1", true},
      {",,;,", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AcceptsGzip(c.field), c.accepts) << c.field;
  }
}

}  // namespace
}  // namespace wm::net
