#include "portscan/probe_engine.h"

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <future>

#include "base/check.h"
#include "base/work_pool.h"

namespace wm::portscan {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The engine whose loop runs on this thread, if any.
thread_local const ProbeEngine* tl_engine = nullptr;

constexpr uint64_t kWakeTag = ~uint64_t(0);

uint64_t tag(uint32_t slot, uint32_t generation) { return uint64_t(generation) << 32 | slot; }

// The endpoint a socket address holds.
tcp::endpoint toEndpoint(const sockaddr_storage& ss, socklen_t len) {
  tcp::endpoint ep;
  if (len <= ep.capacity()) {
    std::memcpy(ep.data(), &ss, len);
    ep.resize(len);
  }
  return ep;
}

}  // namespace

// One attempt in flight: the addresses still to try and the socket of the
// current one. Lives in a slot of attempts_; `generation` tells a reused slot
// from the attempt an epoll event or a deadline was meant for.
struct ProbeEngine::Attempt {
  std::shared_ptr<const Addresses> addrs;
  size_t next = 0;
  uint16_t port = 0;
  std::chrono::steady_clock::time_point deadline;
  Finished done;
  base::UniqueFd fd;
  tcp::endpoint target;
  bool all_refused = true;  // every address tried so far refused
  bool active = false;
  uint32_t generation = 0;
};

ProbeEngine::ProbeEngine()
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  WM_ASSERT(epoll_.valid() && wake_.valid(), "epoll set and eventfd of the probe engine");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &ev);
  thread_ = std::thread([this] { run(); });
}

ProbeEngine::~ProbeEngine() {
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    stopping_ = true;
  }
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void ProbeEngine::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    queue_.push_back(std::move(fn));
  }
  // The loop looks at the queue before it sleeps again: work posted from its
  // own thread needs no wake-up.
  if (tl_engine != this) {
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

bool ProbeEngine::runQueued(bool& more) {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard<std::mutex> lock(queue_mu_);
    if (stopping_) return false;
    work.swap(queue_);
  }
  for (auto& fn : work) fn();
  std::lock_guard<std::mutex> lock(queue_mu_);
  more = !queue_.empty();
  return true;
}

void ProbeEngine::run() {
  tl_engine = this;
  std::array<epoll_event, 256> events;
  bool more = false;
  while (runQueued(more)) {
    // Work posted by the work just run (a probe that ended at once starts
    // the next) goes on after a look at the sockets, without sleeping.
    int wait_ms = more ? 0 : -1;
    if (!more && !deadlines_.empty()) {
      const auto left = deadlines_.top().at - std::chrono::steady_clock::now();
      wait_ms = int(std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    const int n = ::epoll_wait(epoll_.get(), events.data(), int(events.size()), wait_ms);
    if (n < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // never spin
    for (int i = 0; i < n; ++i) {
      const uint64_t data = events[size_t(i)].data.u64;
      if (data == kWakeTag) {
        uint64_t count;
        (void)!::read(wake_.get(), &count, sizeof count);
        continue;
      }
      const uint32_t slot = uint32_t(data);
      if (slot < attempts_.size() && attempts_[slot].active && attempts_[slot].generation == uint32_t(data >> 32)) {
        onReady(slot);
      }
    }
    expire();
  }
}

void ProbeEngine::start(std::shared_ptr<const Addresses> addrs, uint16_t port, std::chrono::milliseconds timeout,
                        Finished done) {
  uint32_t slot;
  if (!free_slots_.empty()) {
    slot = free_slots_.back();
    free_slots_.pop_back();
  } else {
    slot = uint32_t(attempts_.size());
    attempts_.emplace_back();
  }
  Attempt& a = attempts_[slot];
  a.addrs = std::move(addrs);
  a.next = 0;
  a.port = port;
  a.deadline = std::chrono::steady_clock::now() + timeout;
  a.done = std::move(done);
  a.all_refused = true;
  a.active = true;
  deadlines_.push({a.deadline, slot, a.generation});
  tryNext(slot);
}

void ProbeEngine::tryNext(uint32_t slot) {
  Attempt& a = attempts_[slot];
  a.fd.reset();
  while (a.next < a.addrs->size()) {
    if (std::chrono::steady_clock::now() >= a.deadline) {
      a.all_refused = false;
      break;
    }
    a.target = tcp::endpoint((*a.addrs)[a.next++], a.port);
    a.fd.reset(::socket(a.target.protocol().family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!a.fd) {  // out of descriptors, or no such address family
      a.all_refused = false;
      continue;
    }
    if (::connect(a.fd.get(), a.target.data(), socklen_t(a.target.size())) == 0) {
      onReady(slot);  // connected at once: checked like a later answer
      return;
    }
    if (errno == EINPROGRESS) {
      // On the loopback interface the answer often comes within connect()
      // itself: a refusal is then already the socket's error, and no wait
      // is needed.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(a.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err != 0) {
        if (err != ECONNREFUSED) a.all_refused = false;
        a.fd.reset();
        continue;
      }
      epoll_event ev{};
      ev.events = EPOLLOUT;
      ev.data.u64 = tag(slot, a.generation);
      if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, a.fd.get(), &ev) == 0) return;
    }
    if (errno != ECONNREFUSED) a.all_refused = false;
    a.fd.reset();
  }
  finish(slot, false, std::nullopt);
}

void ProbeEngine::onReady(uint32_t slot) {
  Attempt& a = attempts_[slot];
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(a.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err == 0) {
    sockaddr_storage local{};
    socklen_t local_len = sizeof local;
    // A self-connect behaves as a port nothing listens on.
    const bool met_itself = ::getsockname(a.fd.get(), reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
                            IsSelfConnect(toEndpoint(local, local_len), a.target);
    if (!met_itself) return finish(slot, true, a.target.address());
  } else if (err != ECONNREFUSED) {
    a.all_refused = false;
  }
  tryNext(slot);
}

void ProbeEngine::finish(uint32_t slot, bool open, std::optional<asio::ip::address> addr) {
  Attempt& a = attempts_[slot];
  ProbeResult result;
  result.address = addr;
  if (open) {
    result.outcome = ProbeOutcome::kOpen;
  } else if (a.all_refused && !a.addrs->empty()) {
    result.outcome = ProbeOutcome::kClosed;
  }
  Finished done = std::move(a.done);
  a.fd.reset();  // closing also takes the socket out of the epoll set
  a.addrs.reset();
  a.active = false;
  ++a.generation;
  free_slots_.push_back(slot);
  done(result);  // may start further attempts; `a` may move
}

void ProbeEngine::expire() {
  const auto now = std::chrono::steady_clock::now();
  while (!deadlines_.empty() && deadlines_.top().at <= now) {
    const Deadline d = deadlines_.top();
    deadlines_.pop();
    Attempt& a = attempts_[d.slot];
    if (!a.active || a.generation != d.generation) continue;
    a.all_refused = false;
    finish(d.slot, false, std::nullopt);
  }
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
  Post([this, addrs = std::move(addrs), port, timeout, counted = std::move(counted)]() mutable {
    start(std::move(addrs), port, timeout, std::move(counted));
  });
}

std::optional<asio::ip::address> ProbeEngine::ConnectAndWait(std::shared_ptr<const Addresses> addrs, uint16_t port,
                                                             std::chrono::milliseconds timeout) {
  auto result = std::make_shared<std::promise<std::optional<asio::ip::address>>>();
  auto future = result->get_future();
  Connect(std::move(addrs), port, timeout, [result](std::optional<asio::ip::address> addr) { result->set_value(addr); });
  return future.get();
}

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
