// Listener: a listening TCP socket on one port of every interface and the
// loop that accepts its connections. Both servers of the program (pages and
// the capture proxy) take their connections from one.
//
// Bind() opens one IPv6 socket that also accepts IPv4 (v6only off), or an
// IPv4 one where IPv6 is unavailable. Start() runs the accept loop on the
// io_context: each connection is handed, with Nagle's delay off, to the
// accept function on a strand of its own. StartSpread() instead opens each
// connection directly on an executor the caller picks (so it is registered
// with that executor's context once, never moved) and hands its peer's
// address along, as the accept call returned it. Failed accepts never end the loop:
// an aborted handshake is skipped; running out of descriptors (or memory)
// asks the shed function to free a place, then pauses, longer while it lasts
// (10 ms doubling up to 1 s), so the loop does not spin on a connection it
// cannot take. The first failure of a run is printed once on the console.
//
// The accept loop shares the socket: it stays open after the Listener object
// is gone, until Close() or until the io_context is destroyed.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace wm::net {

class Listener {
 public:
  // Takes one accepted connection. Runs on the io_context; must not block.
  using AcceptFn = std::function<void(boost::asio::ip::tcp::socket)>;
  // The same, with the peer's address.
  using PeerAcceptFn =
      std::function<void(boost::asio::ip::tcp::socket, const boost::asio::ip::tcp::endpoint& peer)>;
  // The executor the next connection is opened on. Runs on the io_context.
  using PickFn = std::function<boost::asio::any_io_executor()>;
  // Frees a descriptor if it can (e.g. by ending the oldest idle connection).
  using ShedFn = std::function<void()>;

  // `name` prefixes the console lines of the accept loop ("http", "proxy").
  Listener(boost::asio::io_context& ioc, std::string name);

  // Binds `port` (0: a free one) on every interface and listens. Returns
  // "listen tcp :<port>: [bind: ]<reason>" when it cannot.
  base::Status Bind(unsigned short port);

  // The bound port; 0 before a successful Bind().
  unsigned short Port() const;

  // Begins accepting. REQUIRES: Bind() succeeded; called once.
  void Start(AcceptFn on_accept, ShedFn on_descriptors_exhausted = {});
  // Begins accepting, each connection opened on the executor `pick` gives.
  // REQUIRES: Bind() succeeded; called once, and Start() never.
  void StartSpread(PeerAcceptFn on_accept, PickFn pick, ShedFn on_descriptors_exhausted = {});

  // Closes the listening socket; the accept loop ends. Call it while no
  // thread runs the io_context, or from the io_context when one thread runs
  // it. Connections already accepted are not touched.
  void Close();

  // The socket and the accept functions, shared with the accept loop.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The address without an IPv4-in-IPv6 mapping ("::ffff:1.2.3.4" is 1.2.3.4).
boost::asio::ip::address Unmapped(const boost::asio::ip::address& address);

// "1.2.3.4:5678" or "[::1]:5678"; mapped IPv4 addresses are shown as IPv4.
std::string FormatEndpoint(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace wm::net
