// TimedSocket: a TCP socket with an idle deadline that costs nothing per
// operation. Beast's tcp_stream starts and cancels a timer around every read
// and write; here a deadline is a time stamp, and one sweep a second on the
// socket's execution context closes the sockets whose deadline has passed,
// which ends their pending operations. A deadline is thus kept to within
// about a second.
//
// After a close by the sweep, TimedOut() is true until the next
// expires_after; Settled() turns the error of an operation that ended that
// way into beast::error::timeout, as tcp_stream reports it.
//
// Usable wherever Beast wants an AsyncReadStream and AsyncWriteStream (its
// http algorithms, asio::async_write). REQUIRES: every use of a TimedSocket,
// its construction and destruction included, happens on the one thread that
// runs its execution context; the context's executor must be usable by a
// steady_timer.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <utility>

namespace wm::net {

class TimedSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using executor_type = boost::asio::ip::tcp::socket::executor_type;
  class Watch;  // the sweep of one execution context

  explicit TimedSocket(boost::asio::ip::tcp::socket socket);
  TimedSocket(TimedSocket&& other) noexcept;
  TimedSocket& operator=(TimedSocket&&) = delete;
  TimedSocket(const TimedSocket&) = delete;
  TimedSocket& operator=(const TimedSocket&) = delete;
  ~TimedSocket();

  executor_type get_executor() { return socket_.get_executor(); }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

  // The socket is closed once `limit` has passed (within about a second),
  // unless the deadline is moved meanwhile.
  void expires_after(Clock::duration limit) {
    deadline_ = Clock::now() + limit;
    timed_out_ = false;
  }
  void expires_never() {
    deadline_ = Clock::time_point::max();
    timed_out_ = false;
  }
  bool TimedOut() const { return timed_out_; }
  // `ec` as the caller should see it: beast::error::timeout when the
  // operation failed because the deadline closed the socket.
  boost::beast::error_code Settled(const boost::beast::error_code& ec) const {
    return ec && timed_out_ ? boost::beast::error::timeout : ec;
  }

  // Takes the socket out, open, with no deadline.
  boost::asio::ip::tcp::socket release_socket() {
    expires_never();
    return std::move(socket_);
  }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  friend class Watch;
  boost::asio::ip::tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timed_out_ = false;
  Watch* watch_;
  // The watch's list of live sockets.
  TimedSocket* prev_ = nullptr;
  TimedSocket* next_ = nullptr;
};

}  // namespace wm::net
