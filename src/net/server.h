// Server: the HTTP/1.1 server behind port 9090. Accepts connections on all
// interfaces, reads requests (bodies over kMemoryBodyLimit, or of unknown
// length, are spooled to a temporary file), routes them through a Mux, runs
// the handler on the I/O thread or the work pool as the route asks, and writes
// the reply with keep-alive. WebSocket upgrades go to the route's endpoint.
//
// The Mux's guard decides from the request head, before any body is read: a
// refused request never has its body read or spooled.
//
// Connections are bounded (ServerLimits): a head must arrive within its time,
// a kept-alive connection may idle only so long, a body or a reply must keep
// moving, and the number of connections is capped (see ConnectionTable).
// Handlers themselves have no time limit, and a WebSocket connection, once
// upgraded, is no longer counted or timed here.
//
// Connections are accepted on the io_context given to the constructor. With
// `session_threads` > 0 each accepted connection is handed, in turn, to one
// of that many threads of the server's own, each running an io_context of its
// own, so a connection's steps never wait on a lock shared with other
// threads; otherwise each runs on a strand of the given io_context. Start()
// may be called once, from any thread, after Listen() has succeeded.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/work_pool.h"
#include "net/listener.h"
#include "net/mux.h"

namespace wm::net {

class ConnectionTable;

struct ServerLimits {
  // Open connections at most; lowered to half the process's descriptor limit
  // when that is smaller.
  size_t max_connections = 1024;
  // From the accept, or from the first byte of a later request, until the
  // request head is complete.
  std::chrono::milliseconds head_timeout = std::chrono::seconds(15);
  // A kept-alive connection waiting for the first byte of its next request.
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);
  // Longest pause while a body is read or a reply written.
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(60);
  // A connection waiting for a head this long may give its place to a new one.
  std::chrono::milliseconds evict_grace = std::chrono::seconds(1);
};

class Server {
 public:
  // Handlers that may block, and WebSocket callbacks, run on `pool`, which
  // must outlive the server's connections.
  Server(boost::asio::io_context& ioc, std::shared_ptr<const Mux> mux, base::WorkPool& pool, ServerLimits limits = {},
         unsigned session_threads = 0);
  ~Server();  // stops the session threads, as Stop() does

  // Binds `port` on all interfaces (IPv6 and IPv4 where available), and
  // prepares the temporary folder for spooled bodies (removing what ended
  // processes left there). Returns the error text when the port cannot be
  // taken.
  base::Status Listen(unsigned short port);

  // The bound port (0 before Listen succeeds); Listen(0) takes a free one.
  unsigned short Port() const;

  // Begins accepting connections.
  void Start();

  // Closes the listening socket: no connection is accepted afterwards.
  // Connections already accepted are not touched, unless they run on the
  // server's session threads: those are stopped and joined, so that no reply
  // leaves afterwards. Call it while no thread runs the io_context (after
  // stop()), or from a handler on the io_context when only one thread runs it.
  void Stop();

  // The threads that serve the accepted connections (see the class comment).
  struct SessionThreads;

 private:
  boost::asio::io_context& ioc_;
  std::shared_ptr<const Mux> mux_;
  base::WorkPool& pool_;
  ServerLimits limits_;
  std::unique_ptr<Listener> listener_;
  std::shared_ptr<SessionThreads> sessions_;  // null without session threads
};

}  // namespace wm::net
