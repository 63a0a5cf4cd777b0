// ProbeEngine: TCP connect attempts with a time-out, done asynchronously by
// one thread of its own over non-blocking sockets and an epoll set, so that
// thousands of attempts need no thread each and each costs a handful of
// system calls. Every completion callback runs on that thread, one at a time,
// so state touched only from callbacks needs no lock. Connect() may be called
// from any thread.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "base/work_pool.h"

namespace wm::portscan {

using Addresses = std::vector<boost::asio::ip::address>;

// How one connect attempt ended: accepted, refused by the host (closed), or
// no answer in time / unreachable (filtered).
enum class ProbeOutcome { kOpen, kClosed, kFiltered };

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kFiltered;
  std::optional<boost::asio::ip::address> address;  // the address that accepted (kOpen only)
};

class ProbeEngine {
 public:
  ProbeEngine();
  ~ProbeEngine();  // stops the thread; attempts still running are dropped
  ProbeEngine(const ProbeEngine&) = delete;
  ProbeEngine& operator=(const ProbeEngine&) = delete;

  // Called once with the address that accepted, or nothing when no address
  // accepted within the time-out.
  using Done = std::function<void(std::optional<boost::asio::ip::address>)>;

  // Connects to `port` on each of `addrs` in turn until one accepts, all
  // within `timeout`, and closes the connection at once. A self-connect
  // (IsSelfConnect) does not count as accepting. `done` runs on the
  // engine thread. An empty address list fails at once (still through `done`
  // on the engine thread).
  void Connect(std::shared_ptr<const Addresses> addrs, uint16_t port, std::chrono::milliseconds timeout, Done done);

  // Connect() that also tells a refused port (every address refused) from
  // one that gave no answer in time or was unreachable.
  using Finished = std::function<void(const ProbeResult&)>;
  void Probe(std::shared_ptr<const Addresses> addrs, uint16_t port, std::chrono::milliseconds timeout,
             Finished finished);

  // Connect() that waits for its end. REQUIRES: not called on the engine thread.
  std::optional<boost::asio::ip::address> ConnectAndWait(std::shared_ptr<const Addresses> addrs, uint16_t port,
                                                         std::chrono::milliseconds timeout);

  // Runs `fn` on the engine thread.
  void Post(std::function<void()> fn);

  // Waits until every attempt started so far has returned from its `done`,
  // at most `limit`; true when none is left. REQUIRES: not on the engine thread.
  bool WaitIdle(std::chrono::milliseconds limit);

 private:
  struct Attempt;
  struct Deadline {
    std::chrono::steady_clock::time_point at;
    uint32_t slot;
    uint32_t generation;
    bool operator>(const Deadline& o) const { return at > o.at; }
  };

  // [engine thread] The loop: runs posted work, completes attempts whose
  // sockets answered, times out the rest.
  void run();
  // [engine thread]
  void start(std::shared_ptr<const Addresses> addrs, uint16_t port, std::chrono::milliseconds timeout, Finished done);
  void tryNext(uint32_t slot);
  void onReady(uint32_t slot);
  void finish(uint32_t slot, bool open, std::optional<boost::asio::ip::address> addr);
  void expire();
  // Runs the work posted so far; `more` tells whether more was posted
  // meanwhile. False once the engine stops.
  bool runQueued(bool& more);

  base::UniqueFd epoll_;
  base::UniqueFd wake_;  // eventfd: posted work is waiting
  std::mutex queue_mu_;
  std::vector<std::function<void()>> queue_;  // under queue_mu_
  bool stopping_ = false;                     // under queue_mu_
  // [engine thread]
  std::vector<Attempt> attempts_;
  std::vector<uint32_t> free_slots_;
  std::priority_queue<Deadline, std::vector<Deadline>, std::greater<Deadline>> deadlines_;

  std::mutex idle_mu_;
  std::condition_variable idle_cv_;
  size_t running_ = 0;  // attempts whose `done` has not returned yet; under idle_mu_
  std::thread thread_;
};

// The addresses of `host` (an IP address as it is; a name through the
// system resolver, run on `pool` since it cannot be cancelled). Waits at most
// `timeout` for the resolver; a name that does not resolve in time counts as
// unresolved. Blocks the caller.
base::Result<Addresses> ResolveHost(base::WorkPool& pool, const std::string& host, std::chrono::milliseconds timeout);

// True when a connection from `local` to `remote` is a TCP self-connect: a
// connect to a free port of this machine whose local port, picked by the
// system, is the target port itself meets its own SYN and "succeeds" with
// nothing listening. Such a connection does not make a port open.
bool IsSelfConnect(const boost::asio::ip::tcp::endpoint& local, const boost::asio::ip::tcp::endpoint& remote);

// "1.2.3.4" or "::1": the text of an address, IPv6 without brackets.
std::string AddressText(const boost::asio::ip::address& addr);

}  // namespace wm::portscan
