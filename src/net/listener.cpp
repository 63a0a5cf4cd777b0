#include "net/listener.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <chrono>

#include "base/task_guard.h"

namespace wm::net {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Listener::State {
  State(asio::io_context& ioc, std::string name) : acceptor(ioc), name(std::move(name)) {}
  tcp::acceptor acceptor;
  std::string name;
  // Nagle's delay is off on the listening socket, and accepted sockets
  // inherit that (Linux does), so they need no call of their own.
  bool no_delay_inherited = false;
  PeerAcceptFn on_accept;
  PickFn pick;  // empty: a strand of the acceptor's executor
  ShedFn on_exhausted;
};

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kFirstPause{10};
constexpr std::chrono::milliseconds kLongestPause{1000};

bool outOfDescriptors(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::error_code(ENFILE, asio::error::get_system_category());
}

// Accepts until the socket closes; see the header for what a failure does.
asio::awaitable<void> acceptLoop(std::shared_ptr<Listener::State> state) {
  tcp::acceptor& acceptor = state->acceptor;
  asio::steady_timer pause(acceptor.get_executor());
  std::chrono::milliseconds backoff{0};
  while (acceptor.is_open()) {
    tcp::endpoint peer;
    // (Named, not a conditional inside the co_await: g++ 12 miscompiles that.)
    asio::any_io_executor where;
    if (state->pick) {
      where = state->pick();
    } else {
      where = asio::make_strand(acceptor.get_executor());
    }
    auto [ec, socket] = co_await acceptor.async_accept(where, peer, kTuple);
    if (!ec) {
      backoff = std::chrono::milliseconds(0);
      if (!state->no_delay_inherited) {
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
      }
      state->on_accept(std::move(socket), peer);
      continue;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec == asio::error::connection_aborted) continue;
    // The pending connection stays ready, so accepting again at once would
    // spin. Free what can be freed and pause; the connections we have keep
    // being served.
    if (outOfDescriptors(ec) && state->on_exhausted) state->on_exhausted();
    if (backoff.count() == 0) base::ConsoleError(state->name + ": accept", ec.message());
    backoff = std::clamp(backoff * 2, kFirstPause, kLongestPause);
    pause.expires_after(backoff);
    co_await pause.async_wait(kTuple);
  }
}

// A loop that ends by an exception is reported and started again while the
// socket is open.
void spawnAcceptLoop(std::shared_ptr<Listener::State> state) {
  auto ex = state->acceptor.get_executor();
  asio::co_spawn(ex, acceptLoop(state), [state](std::exception_ptr failure) {
    if (!failure) return;
    base::ReportTaskFailure(state->name + ": accept loop", failure);
    if (state->acceptor.is_open()) spawnAcceptLoop(state);
  });
}

}  // namespace

Listener::Listener(asio::io_context& ioc, std::string name)
    : state_(std::make_shared<State>(ioc, std::move(name))) {}

base::Status Listener::Bind(unsigned short port) {
  const std::string where = "listen tcp :" + std::to_string(port) + ": ";
  tcp::acceptor& acceptor = state_->acceptor;
  boost::system::error_code ec;
  tcp::endpoint ep(asio::ip::address_v6::any(), port);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ep = tcp::endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(ep.protocol(), ec);
  }
  if (ec) return base::Err(where + ec.message());
  boost::system::error_code nagle_ec;
  acceptor.set_option(tcp::no_delay(true), nagle_ec);
  state_->no_delay_inherited = !nagle_ec;
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  acceptor.bind(ep, ec);
  std::string step = "bind: ";
  if (!ec) {
    step.clear();
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return base::Err(where + step + ec.message());
  }
  return base::Status::Ok();
}

unsigned short Listener::Port() const {
  boost::system::error_code ec;
  const auto ep = state_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Listener::Start(AcceptFn on_accept, ShedFn on_descriptors_exhausted) {
  state_->on_accept = [fn = std::move(on_accept)](tcp::socket socket, const tcp::endpoint&) { fn(std::move(socket)); };
  state_->on_exhausted = std::move(on_descriptors_exhausted);
  spawnAcceptLoop(state_);
}

void Listener::StartSpread(PeerAcceptFn on_accept, PickFn pick, ShedFn on_descriptors_exhausted) {
  state_->on_accept = std::move(on_accept);
  state_->pick = std::move(pick);
  state_->on_exhausted = std::move(on_descriptors_exhausted);
  spawnAcceptLoop(state_);
}

void Listener::Close() {
  boost::system::error_code ignored;
  state_->acceptor.close(ignored);
}

asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string FormatEndpoint(const tcp::endpoint& endpoint) {
  const auto address = Unmapped(endpoint.address());
  const bool v6 = address.is_v6();
  std::string text;
  if (v6) text += '[';
  text += address.to_string();
  if (v6) text += ']';
  text += ':';
  text += std::to_string(endpoint.port());
  return text;
}

}  // namespace wm::net
