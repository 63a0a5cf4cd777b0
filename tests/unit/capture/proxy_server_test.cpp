#include "capture/proxy_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_hub.h"
#include "capture/inspection.h"
#include "capture/upstream_pool.h"
#include "net/listener.h"

namespace wm::capture {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A local upstream server on an ephemeral loopback port. Connections are
// accepted one after another, each served by the next step of the script on
// the server's own thread; what each step reads is kept. A step's reads give
// up after a while, so a proxy that never comes fails the test instead of
// hanging it. A step answers before it returns, so heads() waits for every
// step to finish: the proxy's client may see the answer first.
class ScriptedUpstream {
 public:
  // Serves one connection; returns the request heads it read.
  using Step = std::function<std::vector<std::string>(tcp::socket&)>;

  explicit ScriptedUpstream(std::vector<Step> steps)
      : acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)), steps_(steps.size()) {
    thread_ = std::thread([this, steps = std::move(steps)] {
      for (const Step& step : steps) {
        boost::system::error_code ec;
        tcp::socket socket(ioc_);
        acceptor_.accept(socket, ec);
        if (ec || closing_) return;
        const timeval limit{10, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        auto heads = step(socket);
        std::lock_guard lock(mu_);
        for (auto& h : heads) heads_.push_back(std::move(h));
        ++served_;
        served_cv_.notify_all();
      }
    });
  }
  // Wakes an accept still waiting for a connection that never came.
  ~ScriptedUpstream() {
    closing_ = true;
    boost::system::error_code ignored;
    tcp::socket wake(ioc_);
    wake.connect(acceptor_.local_endpoint(ignored), ignored);
    thread_.join();
  }

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // The heads read by every step, once all have been served (or after a
  // while, with what was read by then).
  std::vector<std::string> heads() {
    std::unique_lock lock(mu_);
    served_cv_.wait_for(lock, std::chrono::seconds(10), [this] { return served_ == steps_; });
    return heads_;
  }

  // Reads one request head (requests here have no body); "" at the end.
  static std::string readHead(tcp::socket& socket, std::string& pending) {
    boost::system::error_code ec;
    const size_t n = asio::read_until(socket, asio::dynamic_buffer(pending), "\r\n\r\n", ec);
    if (ec) return "";
    std::string head = pending.substr(0, n);
    pending.erase(0, n);
    return head;
  }
  static void write(tcp::socket& socket, const std::string& text) {
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(text), ignored);
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::mutex mu_;
  std::condition_variable served_cv_;
  const size_t steps_;
  size_t served_ = 0;
  std::vector<std::string> heads_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

// The proxy on an ephemeral port, served by a thread of its own, with a hub
// and a pool of the test's own.
class ProxyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::Listener listener(ioc_, "proxy");
    ASSERT_TRUE(listener.Bind(0)) << "bind";
    port_ = listener.Port();
    ServeProxy(listener, ProxyContext{hub_, pool_, inspection_});
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    work_.reset();
    ioc_.stop();
    thread_.join();
  }

  // Sends `request` through the proxy and returns all it answers until it
  // closes the connection.
  std::string exchange(const std::string& request) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }

  // Waits (generously) until the hub holds `count` records.
  bool waitForRecords(size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (hub_.QueuedCount() < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return hub_.QueuedCount() == count;
  }

  static std::string get(unsigned short port, const std::string& path) {
    const std::string authority = "127.0.0.1:" + std::to_string(port);
    return "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n\r\n";
  }

  asio::io_context ioc_;  // destroyed last: pooled sockets belong to it
  CaptureHub hub_;
  UpstreamPool pool_;
  Inspection inspection_{"ca-unused"};  // off: nothing is written
  asio::executor_work_guard<asio::io_context::executor_type> work_{ioc_.get_executor()};
  std::thread thread_;
  unsigned short port_ = 0;
};

TEST_F(ProxyServerTest, ForwardsAPlainGetAndCapturesBothSides) {
  ScriptedUpstream upstream({[](tcp::socket& socket) {
    std::string pending;
    std::string head = ScriptedUpstream::readHead(socket, pending);
    ScriptedUpstream::write(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Up: yes\r\n\r\nhello");
    return std::vector<std::string>{head};
  }});
  const std::string answer = exchange(get(upstream.port(), "/path?q=1"));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("X-Up: yes\r\n"), std::string::npos) << answer;
  EXPECT_EQ(answer.substr(answer.size() - 5), "hello");

  const auto heads = upstream.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET /path?q=1 HTTP/1.1\r\n", 0), 0u) << heads[0];  // origin form upstream
  EXPECT_NE(heads[0].find("X-Forwarded-For: 127.0.0.1\r\n"), std::string::npos) << heads[0];
  EXPECT_TRUE(waitForRecords(2)) << "records: " << hub_.QueuedCount();  // the request and its response
}

TEST_F(ProxyServerTest, RetriesOnceWhenThePooledConnectionWasClosed) {
  ScriptedUpstream upstream({
      // Answers the first request and keeps the connection; the second
      // request finds it closed before any answer.
      [](tcp::socket& socket) {
        std::string pending;
        std::vector<std::string> heads{ScriptedUpstream::readHead(socket, pending)};
        ScriptedUpstream::write(socket, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfirst");
        heads.push_back(ScriptedUpstream::readHead(socket, pending));
        return heads;
      },
      [](tcp::socket& socket) {
        std::string pending;
        std::vector<std::string> heads{ScriptedUpstream::readHead(socket, pending)};
        ScriptedUpstream::write(socket, "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nsecond");
        return heads;
      },
  });
  const std::string first = exchange(get(upstream.port(), "/one"));
  EXPECT_EQ(first.substr(first.size() - 5), "first") << first;
  const std::string second = exchange(get(upstream.port(), "/two"));
  EXPECT_EQ(second.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << second;
  EXPECT_EQ(second.substr(second.size() - 6), "second") << second;

  const auto heads = upstream.heads();
  ASSERT_EQ(heads.size(), 3u);
  EXPECT_EQ(heads[1].rfind("GET /two ", 0), 0u) << heads[1];  // on the pooled connection
  EXPECT_EQ(heads[2].rfind("GET /two ", 0), 0u) << heads[2];  // again on a new one
  EXPECT_TRUE(waitForRecords(4)) << "records: " << hub_.QueuedCount();
}

TEST_F(ProxyServerTest, AnUpstreamThatRefusesIsABadGateway) {
  unsigned short closed_port = 0;
  {
    asio::io_context ioc;
    tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed_port = taken.local_endpoint().port();
  }  // nothing listens there any more
  const std::string answer = exchange(get(closed_port, "/"));
  EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
  EXPECT_TRUE(waitForRecords(1)) << "records: " << hub_.QueuedCount();  // the request alone
}

// A fresh connection that fails before the client has seen anything is
// not tried again: the client gets a 502.
TEST_F(ProxyServerTest, AnUpstreamThatFailsBeforeAnsweringIsABadGateway) {
  const struct {
    const char* name;
    std::string answer;
  } cases[] = {
      {"closed at once", ""},
      {"head cut", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"body cut", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUpstream upstream({[&c](tcp::socket& socket) {
      std::string pending;
      std::vector<std::string> heads{ScriptedUpstream::readHead(socket, pending)};
      ScriptedUpstream::write(socket, c.answer);
      return heads;
    }});
    const std::string answer = exchange(get(upstream.port(), "/"));
    EXPECT_EQ(answer.rfind("HTTP/1.1 502 Bad Gateway\r\n", 0), 0u) << answer;
    EXPECT_EQ(upstream.heads().size(), 1u);
  }
}

}  // namespace
}  // namespace wm::capture
