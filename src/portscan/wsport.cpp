#include "portscan/wsport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "portscan/address_range.h"
#include "portscan/check_port.h"
#include "portscan/host_scan.h"
#include "portscan/probe_engine.h"
#include "portscan/scan_report.h"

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

// The report of a request that asked for one, with the request's errors
// already sent: an empty host or port list, port entries that name no port.
std::shared_ptr<ScanReport> newReport(const CheckPort& request, const PortList& ports, ScanReport::Send send) {
  constexpr size_t kMalformedShown = 5;
  const PortList::Summary summary = ports.Summarize(kMalformedShown);
  uint64_t hosts = 0;
  std::string_view rest = request.Ip;
  std::string_view line;
  while (NextHostLine(rest, line)) {
    auto block = ParseAddressRange(line);
    if (block.ok()) hosts += *block ? (*block)->count : 1;
  }
  uint64_t total = 0;
  if (__builtin_mul_overflow(hosts, summary.entries, &total)) total = UINT64_MAX;
  auto report = std::make_shared<ScanReport>(request.Progress, total, std::move(send));
  if (request.Ip.find_first_not_of(" \t\r\n") == std::string::npos) report->Error("主机列表为空");
  if (summary.entries == 0) report->Error("端口列表为空");
  if (!summary.malformed.empty()) {
    std::string text = "端口格式有误:";
    for (const auto& entry : summary.malformed) text += " \"" + entry + "\"";
    report->Error(text);
  }
  return report;
}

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
  auto results = std::make_shared<ResultBatch>(engine, [weak](std::string text) {
    auto c = weak.lock();
    return c && c->Send(std::move(text));
  });
  // Report messages join the results' queue on the engine thread, so that
  // they keep their place among the results.
  auto send = [results, engine = &engine](std::string text) {
    engine->Post([results, text = std::move(text)]() mutable { results->Add(std::move(text)); });
    return true;
  };
  std::shared_ptr<ScanReport> report;
  if (!request->Progress.empty()) report = newReport(*request, *shared_ports, send);

  // Starts the probes of one host; false once the page has gone.
  auto scan_host = [&](std::string host, std::string ip, Addresses addrs) {
    HostScanJob job;
    job.host = std::move(host);
    job.ip = std::move(ip);
    job.addrs = std::make_shared<const Addresses>(std::move(addrs));
    job.ports = shared_ports;
    job.nthread = nthread;
    job.timeout = timeout;
    job.results = results;
    job.connected = [weak] {
      auto c = weak.lock();
      return c && c->IsOpen();
    };
    job.report = report;
    return ScanHost(engine, std::move(job));
  };

  std::string_view rest = request->Ip;
  std::string_view line;
  while (NextHostLine(rest, line)) {
    // Once the page has gone, no further host is started.
    if (!conn->IsOpen()) return;
    auto block = ParseAddressRange(line);
    if (!block.ok()) {
      if (report) report->Error(block.message());
      continue;
    }
    if (*block) {
      // Each member is a host of its own, its own address, without an address probe.
      const AddressRange range = **block;
      for (std::uint32_t i = 0; i < range.count; ++i) {
        if (!conn->IsOpen()) return;
        const std::string member = range.Member(i);
        if (!scan_host(member, member, Addresses{boost::asio::ip::make_address_v4(range.first + i)})) return;
      }
      continue;
    }
    const HostTarget target = ParseHostLine(line);
    auto resolved = ResolveHost(resolver, target.host, std::max<milliseconds>(timeout, kAddressProbeTimeout));
    if (!resolved.ok() && report) report->Error("无法解析主机: " + target.host);
    Addresses addrs = resolved.ok() ? std::move(*resolved) : Addresses{};

    std::string ip;
    if (const auto probe_port = ResolvePortEntry(target.probe_port); probe_port && !addrs.empty()) {
      auto shared = std::make_shared<const Addresses>(addrs);
      if (auto answered = engine.ConnectAndWait(shared, *probe_port, kAddressProbeTimeout)) ip = AddressText(*answered);
    }
    if (!scan_host(target.host, std::move(ip), std::move(addrs))) return;
  }
  if (report) engine.Post([report] { report->AllStarted(); });
}

}  // namespace wm::portscan
