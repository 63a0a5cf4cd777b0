#include "net/listener.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

namespace wm::net {
namespace {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TEST(ListenerTest, FormatsEndpointsWithMappedAddressesAsIPv4) {
  const struct {
    const char* address;
    unsigned short port;
    const char* want;
  } cases[] = {
      {"1.2.3.4", 5678, "1.2.3.4:5678"},
      {"::ffff:1.2.3.4", 5678, "1.2.3.4:5678"},
      {"::1", 5678, "[::1]:5678"},
      {"fe80::1:2", 80, "[fe80::1:2]:80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatEndpoint(tcp::endpoint(asio::ip::make_address(c.address), c.port)), c.want) << c.address;
  }
}

TEST(ListenerTest, HandsEachConnectionOverAndRefusesATakenPort) {
  asio::io_context ioc;
  Listener listener(ioc, "test");
  ASSERT_TRUE(listener.Bind(0));
  const unsigned short port = listener.Port();
  ASSERT_NE(port, 0);

  Listener second(ioc, "test");
  const auto taken = second.Bind(port);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.message().rfind("listen tcp :" + std::to_string(port) + ": bind: ", 0), 0u) << taken.message();

  // Each accepted connection is answered with its own peer address, and
  // a note when Nagle's delay is still on.
  listener.Start([](tcp::socket socket) {
    tcp::no_delay no_delay;
    socket.get_option(no_delay);
    const std::string peer = FormatEndpoint(socket.remote_endpoint()) + (no_delay.value() ? "" : " with Nagle's delay");
    boost::system::error_code ignored;
    asio::write(socket, asio::buffer(peer), ignored);
  });
  std::thread runner([&ioc] { ioc.run_for(std::chrono::seconds(10)); });
  for (int i = 0; i < 2; ++i) {
    asio::io_context client_ioc;
    tcp::socket client(client_ioc);
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    std::string got;
    boost::system::error_code ec;
    asio::read(client, asio::dynamic_buffer(got), ec);
    EXPECT_EQ(got, "127.0.0.1:" + std::to_string(client.local_endpoint().port()));
  }
  ioc.stop();
  runner.join();
  listener.Close();
}

}  // namespace
}  // namespace wm::net
