// Server: the HTTP/1.1 server behind port 9090. Accepts connections on all
// interfaces, reads requests (bodies over 1 MiB, or of unknown length, are
// spooled to a temporary file), routes them through a Mux, runs the handler on
// the I/O thread or the work pool as the route asks, and writes the reply with
// keep-alive. WebSocket upgrades go to the route's endpoint.
//
// Each connection runs on a strand of the io_context; Start() may be called
// once, from any thread, after Listen() has succeeded.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "base/result.h"
#include "net/mux.h"

namespace wm::net {

class Server {
 public:
  Server(boost::asio::io_context& ioc, std::shared_ptr<const Mux> mux);

  // Binds `port` on all interfaces (IPv6 and IPv4 where available).
  // Returns the error text when the port cannot be taken.
  base::Status Listen(unsigned short port);

  // Begins accepting connections.
  void Start();

  // Closes the listening socket: no connection is accepted afterwards.
  // Connections already accepted are not touched. Call it while no thread runs
  // the io_context (after stop()), or from a handler on the io_context when
  // only one thread runs it.
  void Stop();

 private:
  boost::asio::io_context& ioc_;
  std::shared_ptr<const Mux> mux_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace wm::net
