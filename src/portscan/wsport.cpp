#include "portscan/wsport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "portscan/check_port.h"
#include "portscan/host_scan.h"
#include "portscan/probe_engine.h"

namespace wm::portscan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The address probe: which address of the host answers on its probe port.
constexpr seconds kAddressProbeTimeout{2};

void logLine(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

class WsPortEndpoint : public net::WebSocketEndpoint {
 public:
  WsPortEndpoint(ProbeEngine& engine, base::WorkPool& resolver) : engine_(engine), resolver_(resolver) {}
  bool CheckOrigin(const net::Request& req) override { return upgrader(req); }
  void OnMessage(const std::shared_ptr<net::WebSocketConnection>& conn, std::string text) override {
    wsport(engine_, resolver_, conn, text);
  }

 private:
  ProbeEngine& engine_;
  base::WorkPool& resolver_;
};

}  // namespace

bool upgrader(const net::Request& req) {
  if (net::SameOriginOrNone(req)) return true;
  logLine("upgrade:websocket: request origin not allowed by Upgrader.CheckOrigin");
  return false;
}

std::shared_ptr<net::WebSocketEndpoint> NewWsPortEndpoint(ProbeEngine& engine, base::WorkPool& resolver) {
  return std::make_shared<WsPortEndpoint>(engine, resolver);
}

void wsport(ProbeEngine& engine, base::WorkPool& resolver, const std::shared_ptr<net::WebSocketConnection>& conn,
            const std::string& message) {
  auto request = DecodeCheckPort(message);
  if (!request) {
    conn->Close();
    return;
  }
  const milliseconds timeout = seconds(ParseNtime(request->Ntime));
  const int nthread = ParseNthread(request->Nthread);
  auto ports = PortList::Parse(request->Port);
  if (!ports) {
    conn->Send(EncodeRport({"", "", "", "-2"}));
    conn->Close();
    return;
  }
  auto shared_ports = std::make_shared<const PortList>(std::move(*ports));
  std::weak_ptr<net::WebSocketConnection> weak = conn;

  std::string_view rest = request->Ip;
  std::string_view line;
  while (NextHostLine(rest, line)) {
    // Once the page has gone, no further host is started.
    if (!conn->IsOpen()) return;
    const HostTarget target = ParseHostLine(line);
    auto resolved = ResolveHost(resolver, target.host, std::max<milliseconds>(timeout, kAddressProbeTimeout));
    auto addrs = std::make_shared<const Addresses>(resolved ? std::move(*resolved) : Addresses{});

    std::string ip;
    if (const auto probe_port = ResolvePortEntry(target.probe_port); probe_port && !addrs->empty()) {
      if (auto answered = engine.ConnectAndWait(addrs, *probe_port, kAddressProbeTimeout)) ip = AddressText(*answered);
    }

    HostScanJob job;
    job.host = target.host;
    job.ip = std::move(ip);
    job.addrs = std::move(addrs);
    job.ports = shared_ports;
    job.nthread = nthread;
    job.timeout = timeout;
    job.send = [weak](std::string text) {
      auto c = weak.lock();
      return c && c->Send(std::move(text));
    };
    job.connected = [weak] {
      auto c = weak.lock();
      return c && c->IsOpen();
    };
    if (!ScanHost(engine, std::move(job))) return;
  }
}

}  // namespace wm::portscan
