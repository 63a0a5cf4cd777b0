#include "capture/tunnel_relay.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <memory>

#include "base/unique_fd.h"

namespace wm::capture {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kChunk = 64 << 10;

bool again(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

asio::awaitable<RelayEnd> copyThroughMemory(tcp::socket& from, tcp::socket& to, uint64_t& count) {
  auto buf = std::make_unique<char[]>(kChunk);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf.get(), kChunk), kTuple);
    if (ec == asio::error::eof) co_return RelayEnd{true, ""};
    if (ec) co_return RelayEnd{false, ec == asio::error::operation_aborted ? "" : ec.message()};
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.get(), n), kTuple);
    count += wn;
    if (wec) co_return RelayEnd{false, wec == asio::error::operation_aborted ? "" : wec.message()};
  }
}

}  // namespace

asio::awaitable<RelayEnd> RelayBytes(tcp::socket& from, tcp::socket& to, uint64_t& count) {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) co_return co_await copyThroughMemory(from, to, count);
  const base::UniqueFd pipe_out(fds[0]), pipe_in(fds[1]);
  boost::system::error_code ec;
  from.native_non_blocking(true, ec);
  if (!ec) to.native_non_blocking(true, ec);
  if (ec) co_return RelayEnd{false, ec.message()};
  for (;;) {
    if (!from.is_open() || !to.is_open()) co_return RelayEnd{};
    const ssize_t n = ::splice(from.native_handle(), nullptr, pipe_in.get(), nullptr, kChunk,
                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n == 0) co_return RelayEnd{true, ""};
    if (n < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      if (!again(e)) co_return RelayEnd{false, std::strerror(e)};
      auto [wec] = co_await from.async_wait(tcp::socket::wait_read, kTuple);
      if (wec) co_return RelayEnd{false, wec == asio::error::operation_aborted ? "" : wec.message()};
      continue;
    }
    // Drain the pipe into the destination before reading more, so the pipe
    // never holds more than one chunk.
    size_t left = static_cast<size_t>(n);
    while (left > 0) {
      if (!to.is_open()) co_return RelayEnd{};
      const ssize_t m = ::splice(pipe_out.get(), nullptr, to.native_handle(), nullptr, left,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (m < 0) {
        const int e = errno;
        if (e == EINTR) continue;
        if (!again(e)) co_return RelayEnd{false, std::strerror(e)};
        auto [wec] = co_await to.async_wait(tcp::socket::wait_write, kTuple);
        if (wec) co_return RelayEnd{false, wec == asio::error::operation_aborted ? "" : wec.message()};
        continue;
      }
      left -= static_cast<size_t>(m);
      count += static_cast<uint64_t>(m);
    }
  }
}

}  // namespace wm::capture
