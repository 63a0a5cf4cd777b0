// The TCP service table: for each port the service name that commonly
// answers there and how often the port is found open, generated at build
// time from a list of well-known services (scripts/gen-services). Constant
// data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wm::portscan {

struct TcpService {
  std::uint16_t port;
  std::uint32_t open_ppm;  // how often found open, parts per million
  const char* name;
};

// Generated: sorted by port, one entry per port.
extern const TcpService kTcpServices[];
extern const std::size_t kTcpServiceCount;
// Generated: ports by falling open frequency.
extern const std::uint16_t kTopTcpPorts[];
extern const std::size_t kTopTcpPortCount;

// The service name of TCP `port`, or nothing when the table has none.
std::optional<std::string_view> TcpServiceName(std::uint16_t port);

// The `n` most often open TCP ports (fewer when the table holds fewer), most
// frequent first.
std::span<const std::uint16_t> TopTcpPorts(std::size_t n);

// `ports` as a port-list text: ascending, runs of consecutive ports written
// as "first-last", entries joined by ",".
std::string PortListText(std::span<const std::uint16_t> ports);

}  // namespace wm::portscan
