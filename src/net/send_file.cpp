#include "net/send_file.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>

namespace wm::net {
namespace asio = boost::asio;

namespace {

// Waits until the socket takes more bytes, at most `stall`. Returns false on
// time-out or error. The timer's handler runs on the socket's strand; once
// the wait is over it touches nothing (the socket may be gone by then).
asio::awaitable<bool> awaitWritable(asio::ip::tcp::socket& socket, std::chrono::milliseconds stall) {
  struct Wait {
    bool over = false;
    bool timed_out = false;
  };
  auto wait = std::make_shared<Wait>();
  asio::steady_timer timer(socket.get_executor(), stall);
  timer.async_wait([&socket, wait](const boost::system::error_code& ec) {
    if (ec || wait->over) return;
    wait->timed_out = true;
    boost::system::error_code ignored;
    socket.cancel(ignored);
  });
  auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
  wait->over = true;
  timer.cancel();
  co_return !ec && !wait->timed_out;
}

// Whether this thread keeps SIGPIPE blocked for good (see BlockPipeSignal).
thread_local bool pipe_signal_blocked = false;

sigset_t pipeSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  return set;
}

// sendfile(2) that never raises SIGPIPE: it has no MSG_NOSIGNAL, so the
// signal is blocked in this thread for the call (unless it is blocked for
// good), and one the call raised is taken off.
ssize_t sendFileQuietly(int socket, int fd, off_t* pos, size_t count) {
  const sigset_t pipe_signal = pipeSignal();
  sigset_t old_mask;
  if (!pipe_signal_blocked) pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
  const ssize_t n = ::sendfile(socket, fd, pos, count);
  const int err = errno;
  // A call cut short by the peer's close raises the signal too, returning
  // what it wrote before.
  sigset_t pending;
  if ((n < 0 || size_t(n) < count) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
    const timespec no_wait{};
    (void)sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  if (!pipe_signal_blocked) pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = err;
  return n;
}

}  // namespace

asio::awaitable<bool> SendHeadAndFile(asio::ip::tcp::socket& socket, std::string_view head, int fd, uint64_t offset,
                                     uint64_t length, std::chrono::milliseconds stall) {
  if (!socket.native_non_blocking()) {
    boost::system::error_code ec;
    socket.native_non_blocking(true, ec);
    if (ec) co_return false;
  }
  const int s = socket.native_handle();
  // The head goes with MSG_MORE so that it leaves in one segment with the
  // start of the body.
  size_t sent = 0;
  while (sent < head.size()) {
    const ssize_t n = ::send(s, head.data() + sent, head.size() - sent, MSG_NOSIGNAL | (length > 0 ? MSG_MORE : 0));
    if (n > 0) {
      sent += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const bool writable = co_await awaitWritable(socket, stall);
      if (!writable) co_return false;
    } else {
      co_return false;
    }
  }
  off_t pos = off_t(offset);
  uint64_t left = length;
  while (left > 0) {
    const size_t chunk = left < (size_t(1) << 30) ? size_t(left) : size_t(1) << 30;
    const ssize_t n = sendFileQuietly(s, fd, &pos, chunk);
    if (n > 0) {
      left -= uint64_t(n);
    } else if (n == 0) {
      co_return false;  // the file is shorter than it was
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const bool writable = co_await awaitWritable(socket, stall);
      if (!writable) co_return false;
    } else {
      co_return false;
    }
  }
  co_return true;
}

void BlockPipeSignal() {
  const sigset_t pipe_signal = pipeSignal();
  if (pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr) == 0) pipe_signal_blocked = true;
}

}  // namespace wm::net
