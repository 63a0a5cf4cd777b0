#include "net/timed_socket.h"

#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <array>
#include <optional>
#include <string>

namespace wm::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A connected pair on loopback: `ours` to wrap, `peer` to write from.
struct Pair {
  tcp::socket ours;
  tcp::socket peer;
};

Pair connectedPair(asio::io_context& ioc, tcp::acceptor& acceptor) {
  tcp::socket peer(ioc);
  peer.connect(acceptor.local_endpoint());
  tcp::socket ours = acceptor.accept();
  return Pair{std::move(ours), std::move(peer)};
}

// A read started on a TimedSocket and what it ended with.
struct PendingRead {
  std::array<char, 16> data{};
  std::optional<boost::beast::error_code> ended;
  size_t n = 0;
  void Start(TimedSocket& s) {
    s.async_read_some(asio::buffer(data), [this, &s](boost::beast::error_code ec, size_t got) {
      ended = s.Settled(ec);
      n = got;
    });
  }
};

TEST(TimedSocketTest, OnlyPassedDeadlinesEndReadsAndTheyEndAsTimeouts) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Pair expired = connectedPair(ioc, acceptor);
  Pair moved = connectedPair(ioc, acceptor);
  Pair rearmed = connectedPair(ioc, acceptor);
  Pair never = connectedPair(ioc, acceptor);

  TimedSocket expiring(std::move(expired.ours));
  expiring.expires_after(50ms);
  // A socket moved after its deadline was set keeps the deadline.
  TimedSocket before_move(std::move(moved.ours));
  before_move.expires_after(50ms);
  TimedSocket after_move(std::move(before_move));
  // A deadline moved later no longer applies.
  TimedSocket later(std::move(rearmed.ours));
  later.expires_after(50ms);
  later.expires_after(60s);
  TimedSocket unlimited(std::move(never.ours));
  unlimited.expires_never();

  PendingRead r_expiring, r_moved, r_later, r_unlimited;
  r_expiring.Start(expiring);
  r_moved.Start(after_move);
  r_later.Start(later);
  r_unlimited.Start(unlimited);
  ioc.run_for(2500ms);

  ASSERT_TRUE(r_expiring.ended.has_value());
  EXPECT_EQ(*r_expiring.ended, boost::beast::error::timeout);
  EXPECT_TRUE(expiring.TimedOut());
  EXPECT_FALSE(expiring.socket().is_open());
  ASSERT_TRUE(r_moved.ended.has_value());
  EXPECT_EQ(*r_moved.ended, boost::beast::error::timeout);
  EXPECT_FALSE(r_later.ended.has_value());
  EXPECT_FALSE(r_unlimited.ended.has_value());

  // The others still read what their peers send.
  asio::write(rearmed.peer, asio::buffer(std::string("later")));
  asio::write(never.peer, asio::buffer(std::string("never")));
  ioc.restart();
  for (int i = 0; i < 100 && !(r_later.ended && r_unlimited.ended); ++i) ioc.run_for(20ms);
  ASSERT_TRUE(r_later.ended.has_value());
  EXPECT_FALSE(*r_later.ended);
  EXPECT_EQ(std::string(r_later.data.data(), r_later.n), "later");
  ASSERT_TRUE(r_unlimited.ended.has_value());
  EXPECT_FALSE(*r_unlimited.ended);
  EXPECT_EQ(std::string(r_unlimited.data.data(), r_unlimited.n), "never");
  EXPECT_FALSE(later.TimedOut());
}

TEST(TimedSocketTest, AReleasedSocketStaysOpenAndTheSweepStopsWhenNoneAreLeft) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  Pair pair = connectedPair(ioc, acceptor);
  std::optional<tcp::socket> released;
  {
    TimedSocket s(std::move(pair.ours));
    s.expires_after(50ms);
    released.emplace(s.release_socket());
  }
  // With no TimedSocket left, the sweep's timer ends and so does run().
  const auto began = std::chrono::steady_clock::now();
  ioc.run_for(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(released->is_open());
}

}  // namespace
}  // namespace wm::net
