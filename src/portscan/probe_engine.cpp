#include "portscan/probe_engine.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <future>

#include "base/work_pool.h"

namespace wm::portscan {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One attempt: tries the addresses in order until one accepts or the time is up.
class ConnectOp : public std::enable_shared_from_this<ConnectOp> {
 public:
  ConnectOp(asio::io_context& ioc, std::shared_ptr<const Addresses> addrs, uint16_t port, ProbeEngine::Finished done)
      : socket_(ioc), timer_(ioc), addrs_(std::move(addrs)), port_(port), done_(std::move(done)) {}

  void Start(std::chrono::milliseconds timeout) {
    timer_.expires_after(timeout);
    timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->finished_) return;
      self->timed_out_ = true;
      boost::system::error_code ignored;
      self->socket_.close(ignored);  // the pending connect ends with an error
    });
    tryNext();
  }

 private:
  void tryNext() {
    while (!timed_out_ && next_ < addrs_->size()) {
      const tcp::endpoint ep((*addrs_)[next_++], port_);
      boost::system::error_code ec;
      if (socket_.is_open()) socket_.close(ec);
      socket_.open(ep.protocol(), ec);
      if (ec) {  // out of descriptors, or no such address family
        all_refused_ = false;
        continue;
      }
      socket_.async_connect(ep, [self = shared_from_this(), ep](boost::system::error_code ec) {
        if (self->finished_) return;
        if (!ec && !self->metItself(ep)) {
          self->finish(ep.address());
        } else {
          // A self-connect behaves as a port nothing listens on.
          if (ec != asio::error::connection_refused && ec) self->all_refused_ = false;
          self->tryNext();
        }
      });
      return;
    }
    finish(std::nullopt);
  }

  // True when the connection just made to `target` is the socket meeting
  // itself; nothing listens at `target` then.
  bool metItself(const tcp::endpoint& target) {
    boost::system::error_code ec;
    const tcp::endpoint local = socket_.local_endpoint(ec);
    return !ec && IsSelfConnect(local, target);
  }

  void finish(std::optional<asio::ip::address> addr) {
    finished_ = true;
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
    ProbeResult result;
    result.address = addr;
    if (addr) {
      result.outcome = ProbeOutcome::kOpen;
    } else if (!timed_out_ && all_refused_ && !addrs_->empty()) {
      result.outcome = ProbeOutcome::kClosed;
    }
    auto done = std::move(done_);
    done(result);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<const Addresses> addrs_;
  size_t next_ = 0;
  uint16_t port_;
  ProbeEngine::Finished done_;
  bool all_refused_ = true;  // every attempt so far was refused
  bool finished_ = false;
  bool timed_out_ = false;
};

}  // namespace

ProbeEngine::ProbeEngine() : work_(asio::make_work_guard(ioc_)), thread_([this] { ioc_.run(); }) {}

ProbeEngine::~ProbeEngine() {
  work_.reset();
  ioc_.stop();
  thread_.join();
}

void ProbeEngine::Connect(std::shared_ptr<const Addresses> addrs, uint16_t port, std::chrono::milliseconds timeout,
                          Done done) {
  Probe(std::move(addrs), port, timeout, [done = std::move(done)](const ProbeResult& r) { done(r.address); });
}

void ProbeEngine::Probe(std::shared_ptr<const Addresses> addrs, uint16_t port, std::chrono::milliseconds timeout,
                        Finished finished) {
  {
    std::lock_guard<std::mutex> lock(idle_mu_);
    ++running_;
  }
  auto counted = [this, done = std::move(finished)](const ProbeResult& r) {
    done(r);
    std::lock_guard<std::mutex> lock(idle_mu_);
    if (--running_ == 0) idle_cv_.notify_all();
  };
  auto op = std::make_shared<ConnectOp>(ioc_, std::move(addrs), port, std::move(counted));
  asio::post(ioc_, [op, timeout] { op->Start(timeout); });
}

std::optional<asio::ip::address> ProbeEngine::ConnectAndWait(std::shared_ptr<const Addresses> addrs, uint16_t port,
                                                             std::chrono::milliseconds timeout) {
  auto result = std::make_shared<std::promise<std::optional<asio::ip::address>>>();
  auto future = result->get_future();
  Connect(std::move(addrs), port, timeout, [result](std::optional<asio::ip::address> addr) { result->set_value(addr); });
  return future.get();
}

void ProbeEngine::Post(std::function<void()> fn) { asio::post(ioc_, std::move(fn)); }

bool ProbeEngine::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(idle_mu_);
  return idle_cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

base::Result<Addresses> ResolveHost(base::WorkPool& pool, const std::string& host, std::chrono::milliseconds timeout) {
  boost::system::error_code ec;
  auto literal = asio::ip::make_address(host, ec);
  if (!ec) return Addresses{literal};
  if (host.empty()) return base::Err("empty host name");

  // The system resolver cannot be cancelled: it runs on the work pool, and an
  // answer that comes too late is dropped.
  auto answer = std::make_shared<std::promise<base::Result<Addresses>>>();
  auto future = answer->get_future();
  pool.Post([host, answer] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
      answer->set_value(base::Err(::gai_strerror(rc)));
      return;
    }
    Addresses out;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      tcp::endpoint ep;
      if (ai->ai_addrlen > ep.capacity()) continue;
      std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
      ep.resize(ai->ai_addrlen);
      out.push_back(ep.address());
    }
    ::freeaddrinfo(list);
    if (out.empty()) {
      answer->set_value(base::Err("no address"));
    } else {
      answer->set_value(std::move(out));
    }
  });
  if (future.wait_for(timeout) != std::future_status::ready) return base::Err("name not resolved in time");
  return future.get();
}

bool IsSelfConnect(const tcp::endpoint& local, const tcp::endpoint& remote) { return local == remote; }

std::string AddressText(const asio::ip::address& addr) { return addr.to_string(); }

}  // namespace wm::portscan
