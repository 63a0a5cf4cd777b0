#include "portscan/service_table.h"

#include <algorithm>
#include <vector>

namespace wm::portscan {

std::optional<std::string_view> TcpServiceName(std::uint16_t port) {
  const TcpService* end = kTcpServices + kTcpServiceCount;
  const TcpService* it =
      std::lower_bound(kTcpServices, end, port, [](const TcpService& s, std::uint16_t p) { return s.port < p; });
  if (it == end || it->port != port) return std::nullopt;
  return std::string_view(it->name);
}

std::span<const std::uint16_t> TopTcpPorts(std::size_t n) {
  return {kTopTcpPorts, std::min(n, kTopTcpPortCount)};
}

std::string PortListText(std::span<const std::uint16_t> ports) {
  std::vector<std::uint16_t> sorted(ports.begin(), ports.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  std::string out;
  for (std::size_t i = 0; i < sorted.size();) {
    std::size_t j = i;
    while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(sorted[i]);
    if (j > i) out += '-' + std::to_string(sorted[j]);
    i = j + 1;
  }
  return out;
}

}  // namespace wm::portscan
