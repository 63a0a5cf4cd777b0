// The HTTP client against a real server on loopback: what is sent, redirects,
// gzip answers, and peers that fail.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/form.h"
#include "test_server.h"

namespace wm::net::testing {
namespace {

// gzip of "plain text, once compressed".
const std::string kGzipped(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\xc8\x49\xcc\xcc\x53\x28\x49\xad\x28\xd1\x51\xc8\xcf\x4b\x4e\x55"
    "\x48\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\x01\x00\x54\x1b\x76\xa8\x1b\x00\x00\x00",
    47);

std::shared_ptr<Mux> testMux() {
  auto mux = std::make_shared<Mux>();
  // "<method> <target>\n", one "Name: value\n" per field as received, "\n", the body.
  mux->Handle(
      "/echo",
      [](const Request& req, Response& res) {
        res.text = req.method + " " + req.target + "\n";
        for (const auto& field : req.headers) {
          res.text += std::string(field.name_string()) + ": " + std::string(field.value()) + "\n";
        }
        res.text += "\n" + req.body;
      },
      RunOn::kIoThread);
  // Answers status `code` with Location `to`.
  mux->Handle(
      "/hop",
      [](const Request& req, Response& res) {
        FormValues query;
        (void)query.ParseQuery(req.raw_query);
        res.status = static_cast<unsigned>(std::stoi(query.Get("code")));
        res.SetHeader("Location", query.Get("to"));
      },
      RunOn::kIoThread);
  // Sends the client back to itself.
  mux->Handle("/loop", [](const Request& req, Response& res) { Redirect(req, res, "/loop", 302); }, RunOn::kIoThread);
  mux->Handle(
      "/gzip",
      [](const Request&, Response& res) {
        res.SetHeader("Content-Encoding", "gzip");
        res.SetHeader("Content-Type", "text/plain");
        res.text = kGzipped;
      },
      RunOn::kIoThread);
  mux->Handle(
      "/bad-gzip",
      [](const Request&, Response& res) {
        res.SetHeader("Content-Encoding", "gzip");
        res.SetHeader("Content-Type", "text/plain");
        res.text = kGzipped.substr(0, 10) + "not deflate data at all";
      },
      RunOn::kIoThread);
  return mux;
}

ClientOptions localOptions() {
  ClientOptions options;
  options.use_env_proxy = false;
  options.timeout_ms = 5000;
  return options;
}

bool hasLine(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos;
}

std::string headerOf(const IncomingResponse& res, std::string_view name) {
  for (const auto& [k, v] : res.headers) {
    if (base::EqualFoldAscii(k, name)) return v;
  }
  return {};
}

class HttpClientTest : public ::testing::Test {
 protected:
  TestServer server_{testMux()};
};

TEST_F(HttpClientTest, MethodHeadersAndBodyArriveAsSent) {
  const struct {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::vector<std::string> lines;    // fields the server must see
    std::vector<std::string> absent;   // field names it must not see
  } cases[] = {
      {"GET", {{"X-Test", "one"}}, "", {"GET /echo?q=1", "X-Test: one"}, {"Content-Length", "Content-Type"}},
      {"POST",
       {{"Content-Type", "application/x-www-form-urlencoded"}, {"Content-Length", "999"}},
       "a=1&b=2",
       {"POST /echo?q=1", "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"},
       {"Expect"}},
      {"PUT", {{"X-Empty", ""}}, "raw bytes", {"PUT /echo?q=1", "X-Empty: ", "Content-Length: 9"}, {"Content-Type"}},
      {"DELETE", {}, "", {"DELETE /echo?q=1"}, {"Content-Type"}},
  };
  for (const auto& c : cases) {
    OutgoingRequest req{c.method, server_.Url("/echo?q=1"), c.headers, c.body};
    auto res = Fetch(req, localOptions());
    ASSERT_TRUE(res.ok()) << c.method << ": " << res.message();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->status_line, "HTTP/1.1 200 OK");
    const std::string seen = "\n" + res->body;
    for (const auto& line : c.lines) EXPECT_TRUE(hasLine(seen, line)) << c.method << " lacks " << line << "\n" << seen;
    for (const auto& name : c.absent) {
      EXPECT_EQ(seen.find("\n" + name + ":"), std::string::npos) << c.method << " sent " << name << "\n" << seen;
    }
    EXPECT_EQ(seen.substr(seen.find("\n\n") + 2), c.body) << c.method;
    EXPECT_EQ(res->sent_headers.substr(0, c.method.size() + 8), c.method + " /echo?q");
  }
}

TEST_F(HttpClientTest, RedirectsChangeTheMethodByStatusAndKeepCredentialsOnTheSameHost) {
  const std::string port = std::to_string(server_.port());
  const struct {
    int code;
    std::string method;
    std::string to_host;
    std::string expect_method;
    bool body_kept;
    bool credentials_kept;
  } cases[] = {
      {302, "POST", "127.0.0.1", "GET", false, true},  {303, "PUT", "127.0.0.1", "GET", false, true},
      {307, "POST", "127.0.0.1", "POST", true, true},  {301, "POST", "localhost", "GET", false, false},
      {308, "PUT", "localhost", "PUT", true, false},
  };
  for (const auto& c : cases) {
    const std::string to = "http://" + c.to_host + ":" + port + "/echo";
    OutgoingRequest req{c.method,
                        server_.Url("/hop?code=" + std::to_string(c.code) + "&to=" + QueryEscape(to)),
                        {{"Authorization", "Basic dXNlcjpwYXNz"}, {"Cookie", "s=1"}, {"X-Keep", "yes"},
                         {"Content-Type", "text/plain"}},
                        "payload"};
    const std::string name = std::to_string(c.code) + " " + c.method + " to " + c.to_host;
    auto res = Fetch(req, localOptions());
    ASSERT_TRUE(res.ok()) << name << ": " << res.message();
    EXPECT_EQ(res->status, 200) << name;
    EXPECT_EQ(res->redirects, 1) << name;
    EXPECT_EQ(res->effective_url, to) << name;
    const std::string seen = "\n" + res->body;
    EXPECT_TRUE(hasLine(seen, c.expect_method + " /echo")) << name << "\n" << seen;
    EXPECT_TRUE(hasLine(seen, "X-Keep: yes")) << name;
    EXPECT_EQ(hasLine(seen, "Authorization: Basic dXNlcjpwYXNz"), c.credentials_kept) << name;
    EXPECT_EQ(hasLine(seen, "Cookie: s=1"), c.credentials_kept) << name;
    EXPECT_EQ(seen.substr(seen.find("\n\n") + 2), c.body_kept ? "payload" : "") << name;
    EXPECT_EQ(hasLine(seen, "Content-Type: text/plain"), c.body_kept) << name;
  }
}

TEST_F(HttpClientTest, TooManyRedirectsAreAnError) {
  ClientOptions options = localOptions();
  options.max_redirects = 3;
  auto res = Fetch({"GET", server_.Url("/loop"), {}, ""}, options);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.message(), "stopped after 3 redirects");
}

TEST_F(HttpClientTest, GzipAnswersAreDecodedOnlyWhenTheClientAskedForThem) {
  const struct {
    const char* name;
    bool accept_gzip;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool encoding_header_kept;
  } cases[] = {
      {"asked by the client", true, {}, "plain text, once compressed", false},
      {"not asked", false, {}, kGzipped, true},
      {"asked by the caller", true, {{"Accept-Encoding", "gzip"}}, kGzipped, true},
  };
  for (const auto& c : cases) {
    ClientOptions options = localOptions();
    options.accept_gzip = c.accept_gzip;
    auto res = Fetch({"GET", server_.Url("/gzip"), c.headers, ""}, options);
    ASSERT_TRUE(res.ok()) << c.name << ": " << res.message();
    EXPECT_EQ(res->body, c.body) << c.name;
    EXPECT_EQ(headerOf(*res, "Content-Encoding") == "gzip", c.encoding_header_kept) << c.name;
  }
  // A body that does not decode: an error, or the answer with body_error.
  ClientOptions options = localOptions();
  options.accept_gzip = true;
  auto failed = Fetch({"GET", server_.Url("/bad-gzip"), {}, ""}, options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message().rfind("gzip: ", 0), 0u) << failed.message();
  options.split_body_errors = true;
  auto split = Fetch({"GET", server_.Url("/bad-gzip"), {}, ""}, options);
  ASSERT_TRUE(split.ok()) << split.message();
  EXPECT_EQ(split->status, 200);
  EXPECT_EQ(split->body_error, failed.message());
  EXPECT_EQ(split->body, "");
}

TEST(HttpClientFailureTest, SilentPeerTimesOut) {
  SilentListener silent;
  ClientOptions options = localOptions();
  options.timeout_ms = 300;
  const auto start = std::chrono::steady_clock::now();
  auto res = Fetch({"GET", LoopbackUrl(silent.port(), "/"), {}, ""}, options);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.message().find("timed out"), std::string::npos) << res.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
}

TEST(HttpClientFailureTest, RefusedAndClosedConnectionsAreErrors) {
  ClosingListener closing;
  const struct {
    const char* name;
    unsigned short port;
    const char* text;  // part of the error
  } cases[] = {
      {"refused", ClosedPort(), "connect"},
      {"closed without answer", closing.port(), "Empty reply"},
  };
  for (const auto& c : cases) {
    auto res = Fetch({"GET", LoopbackUrl(c.port, "/x"), {}, ""}, localOptions());
    ASSERT_FALSE(res.ok()) << c.name;
    EXPECT_NE(res.message().find(c.text), std::string::npos) << c.name << ": " << res.message();
  }
  EXPECT_EQ(closing.accepted(), 1);
}

}  // namespace
}  // namespace wm::net::testing
