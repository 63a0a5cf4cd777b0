#include "capture/proxy_wire.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/upstream_pool.h"

namespace wm::capture {
namespace {
namespace http = boost::beast::http;

// Feeds a whole head to a parser; returns the error it ended with.
template <class Parser>
boost::beast::error_code parseHead(Parser& p, const std::string& head) {
  boost::beast::error_code ec;
  size_t used = 0;
  while (used < head.size() && !p.is_header_done()) {
    const size_t n = p.put(boost::asio::buffer(head.data() + used, head.size() - used), ec);
    if (ec == http::error::need_more) ec = {};
    if (ec) break;
    if (n == 0) break;
    used += n;
  }
  return ec;
}

TEST(ProxyWireTest, OverlongFieldsEndParsingWithHeaderLimitInsteadOfThrowing) {
  const std::string big(70000, 'v');
  const struct {
    std::string head;
    bool request;
    bool ok;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nX-Big: " + big + "\r\n\r\n", false, false},
      {"HTTP/1.1 200 OK\r\n" + big + ": 1\r\n\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nX-Fits: " + std::string(kMaxFieldSize, 'v') + "\r\n\r\n", false, true},
      {"GET http://h/ HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", true, false},
      {"GET http://h/ HTTP/1.1\r\nX-Fits: " + std::string(kMaxFieldSize, 'v') + "\r\n\r\n", true, true},
  };
  for (const auto& c : cases) {
    boost::beast::error_code ec;
    EXPECT_NO_THROW({
      if (c.request) {
        RequestParser p;
        ec = parseHead(p, c.head);
      } else {
        ResponseParser p;
        ec = parseHead(p, c.head);
      }
    });
    if (c.ok) {
      EXPECT_FALSE(ec) << ec.message();
    } else {
      EXPECT_EQ(ec, http::error::header_limit) << ec.message();
    }
  }
}

TEST(ProxyWireTest, PlainRepliesConfirmOrEndTheConnectionInTheClientsVersion) {
  EXPECT_EQ(PlainReply(502, "Bad Gateway", "", 10, true),
            "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(PlainReply(502, "Bad Gateway", "", 10, false),
            "HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(PlainReply(502, "Bad Gateway", "", 11, true), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(PlainReply(503, "Service Unavailable", "x", 11, false),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
}

TEST(UpstreamPoolTest, ConnectionsTheServerClosedAreNotHandedOut) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const std::string key = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  UpstreamPool pool;
  // Three idle connections: one whose server end is closed, one whose
  // server sent bytes nobody asked for, one that is fine.
  std::vector<tcp::socket> servers;
  for (int i = 0; i < 3; ++i) {
    tcp::socket client(ioc);
    client.connect(acceptor.local_endpoint());
    servers.push_back(acceptor.accept());
    pool.Put(key, std::move(client));
  }
  const auto fine_port = servers[0].remote_endpoint().port();
  asio::write(servers[1], asio::buffer("junk", 4));
  servers[2].close();  // the newest one is taken first: it must be skipped
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto taken = pool.Take(key, ioc.get_executor());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->local_endpoint().port(), fine_port);
  EXPECT_FALSE(pool.Take(key, ioc.get_executor()).has_value());
}

}  // namespace
}  // namespace wm::capture
