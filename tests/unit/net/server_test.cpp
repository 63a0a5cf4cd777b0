// The HTTP server over real loopback connections: keep-alive, pipelining,
// bodies held in memory or spooled, malformed heads, and stopping.
#include "net/server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/file_server.h"
#include "net/request_head.h"
#include "temp_dir.h"
#include "test_server.h"

namespace wm::net::testing {
namespace {

// What the handlers saw, for the test to check afterwards.
struct Seen {
  std::mutex mu;
  std::vector<std::string> remotes;  // peer address of each /echo request
  std::vector<std::string> spooled;  // spool file of each /body request that had one
};

std::shared_ptr<Mux> testMux(Seen& seen) {
  auto mux = std::make_shared<Mux>();
  // "<method> <target>" of the request.
  mux->Handle(
      "/echo",
      [&seen](const Request& req, Response& res) {
        std::lock_guard lock(seen.mu);
        seen.remotes.push_back(req.remote_addr);
        res.text = req.method + " " + req.target;
      },
      RunOn::kIoThread);
  // Answers after a pause, from the work pool.
  mux->Handle("/slow", [](const Request&, Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    res.text = "slow";
  });
  // "<memory|file> <size>\n<body>".
  mux->Handle(
      "/body",
      [&seen](const Request& req, Response& res) {
        std::string body;
        if (!req.ReadBody(body)) body = "(unreadable)";
        if (req.body_file) {
          std::lock_guard lock(seen.mu);
          seen.spooled.push_back(*req.body_file);
        }
        res.text = std::string(req.body_file ? "file " : "memory ") + std::to_string(req.BodySize()) + "\n" + body;
      },
      RunOn::kIoThread);
  return mux;
}

std::string get(std::string_view target, std::string_view extra = {}) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + std::string(extra) + "\r\n";
}

TEST(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  Seen seen;
  TestServer server(testMux(seen));
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  for (int i = 1; i <= 3; ++i) {
    const std::string target = "/echo?i=" + std::to_string(i);
    ASSERT_TRUE(client.Send(get(target, i == 3 ? "Connection: close\r\n" : "")));
    const WireReply reply = client.ReadReply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(reply.body, "GET " + target);
  }
  EXPECT_TRUE(client.ReadToEnd()) << "the server closes after a request asking for it";
  std::lock_guard lock(seen.mu);
  ASSERT_EQ(seen.remotes.size(), 3u);
  EXPECT_EQ(seen.remotes[0], seen.remotes[1]);
  EXPECT_EQ(seen.remotes[1], seen.remotes[2]);
}

TEST(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Seen seen;
  TestServer server(testMux(seen));
  RawClient client(server.port());
  // The first request takes longest; its answer still comes first.
  ASSERT_TRUE(client.Send(get("/slow") + get("/echo?i=2") + get("/echo?i=3")));
  const char* expected[] = {"slow", "GET /echo?i=2", "GET /echo?i=3"};
  for (const char* body : expected) {
    const WireReply reply = client.ReadReply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.body, body);
  }
}

TEST(ServerTest, FileBodiesArriveWholeAndTheServerOutlivesClientsThatLeave) {
  test_support::TempDir dir;
  std::string big(3 << 20, '\0');  // larger than any socket buffer
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  dir.Write("big.txt", big);
  auto mux = std::make_shared<Mux>();
  mux->Handle("/f/", StripPrefix("/f", FileServer(std::make_shared<DiskTree>(dir.Path()))), RunOn::kIoThread);
  mux->Handle("/echo", [](const Request& req, Response& res) { res.text = req.target; }, RunOn::kIoThread);
  // Connections on session threads of the server's own, as the program runs them.
  TestServer server(mux, {}, 2);

  // Clients that ask for the file and go away before it has arrived.
  for (int i = 0; i < 20; ++i) {
    RawClient quitter(server.port());
    ASSERT_TRUE(quitter.Send(get("/f/big.txt")));
    (void)quitter.ReadExactly(1000);
  }
  // Whole file, a range, HEAD, and another request after each on the same connection.
  RawClient client(server.port());
  const struct {
    std::string request;
    std::string status_line, body;
  } cases[] = {
      {get("/f/big.txt"), "HTTP/1.1 200 OK", big},
      {get("/f/big.txt", "Range: bytes=1000-1999\r\n"), "HTTP/1.1 206 Partial Content", big.substr(1000, 1000)},
      {"HEAD /f/big.txt HTTP/1.1\r\nHost: test\r\n\r\n", "HTTP/1.1 200 OK", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    ASSERT_TRUE(client.Send(c.request + get("/echo?next")));
    const bool head_only = c.request.rfind("HEAD", 0) == 0;
    WireReply reply;
    if (head_only) {
      reply.head = client.ReadUntil("\r\n\r\n");
      reply.status_line = reply.head.substr(0, reply.head.find("\r\n"));
    } else {
      reply = client.ReadReply();
    }
    EXPECT_EQ(reply.status_line, c.status_line);
    if (head_only) {
      EXPECT_EQ(RawClient::HeaderValue(reply.head, "Content-Length"), std::to_string(big.size()));
    } else {
      EXPECT_TRUE(reply.complete);
      EXPECT_EQ(reply.body.size(), c.body.size());
      EXPECT_TRUE(reply.body == c.body);
    }
    EXPECT_EQ(RawClient::HeaderValue(reply.head, "Content-Type"), "text/plain; charset=utf-8");
    const WireReply next = client.ReadReply();
    EXPECT_EQ(next.body, "/echo?next");
  }
}

TEST(ServerTest, BodiesAreHeldInMemoryOrSpooledAndTheSpoolIsRemoved) {
  const std::string large(kMemoryBodyLimit + 1, 'x');
  const struct {
    const char* name;
    std::string request;
    std::string expected;  // the handler's answer
  } cases[] = {
      {"short", "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello", "memory 5\nhello"},
      {"at the limit",
       "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(kMemoryBodyLimit) + "\r\n\r\n" +
           large.substr(1),
       "memory " + std::to_string(kMemoryBodyLimit) + "\n" + large.substr(1)},
      {"above the limit",
       "POST /body HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large,
       "file " + std::to_string(large.size()) + "\n" + large},
      {"chunked", "POST /body HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
       "file 11\nhello world"},
  };
  Seen seen;
  TestServer server(testMux(seen));
  for (const auto& c : cases) {
    RawClient client(server.port());
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    const WireReply reply = client.ReadReply();
    EXPECT_EQ(reply.status_line, "HTTP/1.1 200 OK") << c.name;
    EXPECT_TRUE(reply.body == c.expected) << c.name << ": " << reply.body.substr(0, 40);
  }
  std::vector<std::string> spooled;
  {
    std::lock_guard lock(seen.mu);
    spooled = seen.spooled;
  }
  ASSERT_EQ(spooled.size(), 2u);
  // The file goes with the request, once its answer is written.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (const auto& path : spooled) {
    while (std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << path;
  }
}

TEST(ServerTest, UnreadableHeadsAreAnsweredAndTheConnectionClosed) {
  const struct {
    std::string head;
    std::string status_line;
    std::string text;
  } cases[] = {
      {"GET / HTTX/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"G@T / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "HTTP/1.1 400 Bad Request",
       "400 Bad Request"},
      {"GET no-slash HTTP/1.1\r\nHost: t\r\n\r\n", "HTTP/1.1 400 Bad Request", "400 Bad Request"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(kHeadAllowance, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
  };
  Seen seen;
  TestServer server(testMux(seen));
  for (const auto& c : cases) {
    RawClient client(server.port());
    // A valid request follows the bad one: it must never be answered.
    ASSERT_TRUE(client.Send(c.head + get("/echo"))) << c.status_line;
    const WireReply reply = client.ReadReply();
    EXPECT_EQ(reply.status_line, c.status_line) << c.head.substr(0, 40);
    EXPECT_TRUE(reply.complete) << "closed after the answer: " << c.head.substr(0, 40);
    EXPECT_EQ(reply.body, c.text) << c.head.substr(0, 40);
  }
  std::lock_guard lock(seen.mu);
  EXPECT_TRUE(seen.remotes.empty());
}

TEST(ServerTest, StopRefusesNewConnectionsAndShutdownEndsOpenOnes) {
  Seen seen;
  auto server = std::make_unique<TestServer>(testMux(seen));
  const unsigned short port = server->port();
  RawClient open(port);
  ASSERT_TRUE(open.Send(get("/echo?i=1")));
  EXPECT_EQ(open.ReadReply().status_line, "HTTP/1.1 200 OK");

  server->StopListening();
  RawClient late(port);
  EXPECT_FALSE(late.connected()) << "connected after Stop()";
  // A connection accepted before is still served.
  ASSERT_TRUE(open.Send(get("/echo?i=2")));
  EXPECT_EQ(open.ReadReply().body, "GET /echo?i=2");

  server.reset();
  EXPECT_TRUE(open.ReadToEnd()) << "the connection outlived its server";
}

}  // namespace
}  // namespace wm::net::testing
