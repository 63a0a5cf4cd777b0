// The connect engine and the per-host scan against ports these tests open on
// 127.0.0.1 themselves: a listening port, a port known to be closed, and a
// listener whose accept queue is full, so that connects to it hang.
#include "portscan/probe_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "portscan/host_scan.h"

namespace wm::portscan {
namespace {

using std::chrono::milliseconds;

// A listening socket on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
  explicit Listener(int backlog = 16) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port on 127.0.0.1 that nothing listens on: one the system just gave out
// and that was closed again.
uint16_t closedPort() {
  Listener l;
  return l.port();
}

// Fills the accept queue of `l` (backlog 0) with a connection of its own;
// further connects to it get no answer until they time out.
int fillAcceptQueue(const Listener& l) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(l.port());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// An open port, a closed one and a silent one (its accept queue full).
struct PortTargets {
  PortTargets() : closed(closedPort()), silent(0), filler(fillAcceptQueue(silent)) {}
  ~PortTargets() { ::close(filler); }
  Listener open;
  const uint16_t closed;
  Listener silent;
  const int filler;
};

std::shared_ptr<const Addresses> loopback() {
  return std::make_shared<const Addresses>(Addresses{boost::asio::ip::make_address("127.0.0.1")});
}

TEST(ProbeEngineTest, OpenClosedAndSilentPorts) {
  ProbeEngine engine;
  PortTargets targets;
  Listener& open = targets.open;
  const uint16_t closed = targets.closed;
  Listener& silent = targets.silent;

  auto opened = engine.ConnectAndWait(loopback(), open.port(), milliseconds(2000));
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(AddressText(*opened), "127.0.0.1");
  EXPECT_FALSE(engine.ConnectAndWait(loopback(), closed, milliseconds(2000)).has_value());
  EXPECT_FALSE(engine.ConnectAndWait(loopback(), silent.port(), milliseconds(300)).has_value());
  EXPECT_FALSE(engine.ConnectAndWait(std::make_shared<const Addresses>(), open.port(), milliseconds(300)).has_value());
}

TEST(ProbeEngineTest, OutcomesTellRefusedFromSilent) {
  ProbeEngine engine;
  PortTargets t;
  auto probe = [&](std::shared_ptr<const Addresses> addrs, uint16_t port, int ms) {
    std::promise<ProbeResult> result;
    engine.Probe(std::move(addrs), port, milliseconds(ms), [&](const ProbeResult& r) { result.set_value(r); });
    return result.get_future().get();
  };
  const auto two = std::make_shared<const Addresses>(
      Addresses{boost::asio::ip::make_address("127.0.0.2"), boost::asio::ip::make_address("127.0.0.1")});
  struct Case {
    const char* name;
    std::shared_ptr<const Addresses> addrs;
    uint16_t port;
    ProbeOutcome want;
  };
  const std::vector<Case> cases = {
      {"open", loopback(), t.open.port(), ProbeOutcome::kOpen},
      {"open on the second address", two, t.open.port(), ProbeOutcome::kOpen},
      {"refused", loopback(), t.closed, ProbeOutcome::kClosed},
      {"refused by every address", two, t.closed, ProbeOutcome::kClosed},
      {"no answer in time", loopback(), t.silent.port(), ProbeOutcome::kFiltered},
      {"no address", std::make_shared<const Addresses>(), t.open.port(), ProbeOutcome::kFiltered},
  };
  for (const auto& c : cases) {
    const ProbeResult r = probe(c.addrs, c.port, c.want == ProbeOutcome::kFiltered ? 300 : 2000);
    EXPECT_EQ(int(r.outcome), int(c.want)) << c.name;
    EXPECT_EQ(r.address.has_value(), c.want == ProbeOutcome::kOpen) << c.name;
  }
}

TEST(ProbeEngineTest, LaterAddressesAreTriedWhenEarlierOnesRefuse) {
  ProbeEngine engine;
  Listener open;
  // ::1 may be missing in a container; 127.0.0.2 refuses on the same port.
  auto addrs = std::make_shared<const Addresses>(
      Addresses{boost::asio::ip::make_address("127.0.0.2"), boost::asio::ip::make_address("127.0.0.1")});
  auto answered = engine.ConnectAndWait(addrs, open.port(), milliseconds(2000));
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(AddressText(*answered), "127.0.0.1");
}

// A socket bound to a port of its own and connected to that same address
// meets itself: the connect succeeds with nothing listening. The engine's
// connects are unbound, so this only happens when the system happens to pick
// the target port as the local one; the check sees the same endpoint pair.
TEST(ProbeEngineTest, SelfConnectIsRecognised) {
  using boost::asio::ip::make_address;
  using boost::asio::ip::tcp;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "no self-connect on this system";
  sockaddr_in local{}, peer{};
  socklen_t local_len = sizeof local, peer_len = sizeof peer;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len), 0);
  ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len), 0);
  ::close(fd);
  auto endpoint = [](const sockaddr_in& sa) {
    return tcp::endpoint(boost::asio::ip::address_v4(ntohl(sa.sin_addr.s_addr)), ntohs(sa.sin_port));
  };
  EXPECT_TRUE(IsSelfConnect(endpoint(local), endpoint(peer)));

  const uint16_t p = ntohs(a.sin_port);
  struct Case {
    const char* local_addr;
    uint16_t local_port;
    const char* remote_addr;
    uint16_t remote_port;
    bool self;
  };
  const Case cases[] = {
      {"127.0.0.1", p, "127.0.0.1", p, true},
      {"::1", p, "::1", p, true},
      {"127.0.0.1", uint16_t(p + 1), "127.0.0.1", p, false},
      {"127.0.0.2", p, "127.0.0.1", p, false},
      {"127.0.0.1", p, "::ffff:127.0.0.1", p, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSelfConnect(tcp::endpoint(make_address(c.local_addr), c.local_port),
                            tcp::endpoint(make_address(c.remote_addr), c.remote_port)),
              c.self)
        << c.local_addr << ":" << c.local_port << " -> " << c.remote_addr << ":" << c.remote_port;
  }
}

TEST(ResolveHostTest, LiteralsNamesAndFailures) {
  base::WorkPool resolver(2);
  auto v4 = ResolveHost(resolver, "127.0.0.1", milliseconds(2000));
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(v4->size(), 1u);
  auto v6 = ResolveHost(resolver, "::1", milliseconds(2000));
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(AddressText(v6->front()), "::1");
  auto named = ResolveHost(resolver, "localhost", milliseconds(5000));
  ASSERT_TRUE(named.ok()) << named.message();
  EXPECT_FALSE(named->empty());
  EXPECT_FALSE(ResolveHost(resolver, "", milliseconds(2000)).ok());
  EXPECT_FALSE(ResolveHost(resolver, "no-such-host.invalid", milliseconds(5000)).ok());
}

// Collects what a host scan sends.
struct Collector {
  std::mutex mu;
  std::vector<std::string> results;
  bool accept = true;
  std::function<bool(std::string)> Sender() {
    return [this](std::string text) {
      std::lock_guard<std::mutex> lock(mu);
      results.push_back(std::move(text));
      return accept;
    };
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return results.size();
  }
};

HostScanJob job(const std::string& ports, Collector& sink, int nthread = 10) {
  HostScanJob j;
  j.host = "127.0.0.1";
  j.ip = "127.0.0.1";
  j.addrs = loopback();
  j.ports = std::make_shared<const PortList>(*PortList::Parse(ports));
  j.nthread = nthread;
  j.timeout = milliseconds(2000);
  j.send = sink.Sender();
  j.connected = [] { return true; };
  return j;
}

TEST(HostScanTest, OneResultPerEntryWithItsStatus) {
  ProbeEngine engine;
  Listener open;
  const std::string o = std::to_string(open.port());
  const std::string c = std::to_string(closedPort());
  Collector sink;
  EXPECT_TRUE(ScanHost(engine, job(o + "," + c + ",,1-2-3,http-no-such," + o, sink, 2)));
  ASSERT_TRUE(engine.WaitIdle(milliseconds(10000)));
  std::multiset<std::string> got(sink.results.begin(), sink.results.end());
  auto r = [](const std::string& port, const char* status) {
    return EncodeRport({"127.0.0.1", "127.0.0.1", port, status});
  };
  std::multiset<std::string> want = {r(o, "1"), r(c, "2"), r("1-2-3", "2"), r("http-no-such", "2"), r(o, "1")};
  EXPECT_EQ(got, want);
}

// The end of the port list is noticed when its last probe starts: with one
// slot and a last port that hangs, the scan returns at once, and the hanging
// probe still reports afterwards.
TEST(HostScanTest, ReturnsWithoutWaitingForTheLastProbes) {
  ProbeEngine engine;
  Listener silent(0);
  const int filler = fillAcceptQueue(silent);
  const std::string c = std::to_string(closedPort());
  Collector sink;
  auto j = job(c + "," + std::to_string(silent.port()) + ",,", sink, 1);
  j.timeout = milliseconds(4000);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(ScanHost(engine, std::move(j)));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, milliseconds(2000));
  EXPECT_EQ(sink.Count(), 1u);  // the closed port; the silent one is still connecting
  ASSERT_TRUE(engine.WaitIdle(milliseconds(10000)));
  EXPECT_EQ(sink.Count(), 2u);
  ::close(filler);
}

TEST(HostScanTest, StopsAfterMoreThanEightFailedWrites) {
  ProbeEngine engine;
  const std::string c = std::to_string(closedPort());
  Collector sink;
  sink.accept = false;
  std::string ports = c;
  for (int i = 0; i < 50; ++i) ports += "," + c;
  // One slot: every result is written before the next probe starts.
  EXPECT_TRUE(ScanHost(engine, job(ports, sink, 1)));
  ASSERT_TRUE(engine.WaitIdle(milliseconds(10000)));
  EXPECT_EQ(sink.Count(), static_cast<size_t>(kMaxWriteFailures + 1));
}

TEST(HostScanTest, StopsStartingProbesOnceTheConnectionIsGone) {
  ProbeEngine engine;
  const std::string c = std::to_string(closedPort());
  Collector sink;
  std::string ports = c;
  for (int i = 0; i < 50; ++i) ports += "," + c;
  auto j = job(ports, sink, 1);
  j.connected = [&sink] { return sink.Count() < 3; };
  EXPECT_FALSE(ScanHost(engine, std::move(j)));
  ASSERT_TRUE(engine.WaitIdle(milliseconds(10000)));
  EXPECT_EQ(sink.Count(), 3u);

  Collector none;
  auto gone = job(ports, none, 4);
  gone.connected = [] { return false; };
  EXPECT_FALSE(ScanHost(engine, std::move(gone)));
  EXPECT_EQ(none.Count(), 0u);
}

}  // namespace
}  // namespace wm::portscan
