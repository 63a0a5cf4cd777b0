// TunnelRelay: copies the bytes of one direction of a CONNECT tunnel from one
// socket to the other without bringing them into user space (splice through
// a pipe of its own), counting them. Falls back to a plain read/write copy
// when a pipe cannot be made. Runs on the sockets' executor; both sockets
// must stay alive until the returned awaitable completes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace wm::capture {

// How one direction ended.
struct RelayEnd {
  bool eof = false;   // the source closed its side
  std::string error;  // otherwise why the copy stopped ("" when a socket was closed under it)
};

// Copies from `from` to `to` until `from` ends or either fails; adds each
// byte delivered to `to` into `count`. Closes neither socket.
boost::asio::awaitable<RelayEnd> RelayBytes(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
                                            uint64_t& count);

}  // namespace wm::capture
