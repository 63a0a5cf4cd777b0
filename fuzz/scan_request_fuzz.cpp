// Scan requests of the port scanner: arbitrary bytes as a JSON message, as
// host lines (address blocks) and as a port list. Checked: a block has
// 1..65536 members whose first and last are dotted IPv4 addresses in order;
// the summary of a port list counts the entries a walk gives.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/asio/ip/address_v4.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "portscan/address_range.h"
#include "portscan/check_port.h"

namespace {

uint32_t ipv4(const std::string& text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address_v4(text, ec);
  if (ec) std::abort();
  return a.to_uint();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string lines = in.ConsumeRandomLengthString(512);
  const std::string ports = in.ConsumeRemainingBytesAsString();

  (void)wm::portscan::DecodeCheckPort(lines);
  std::string_view rest = lines, line;
  while (wm::portscan::NextHostLine(rest, line)) {
    auto block = wm::portscan::ParseAddressRange(line);
    if (!block.ok() || !*block) {
      (void)wm::portscan::ParseHostLine(line);
      continue;
    }
    const auto& r = **block;
    if (r.count == 0 || r.count > 65536) std::abort();
    if (ipv4(r.Member(0)) != r.first || ipv4(r.Member(r.count - 1)) != r.first + (r.count - 1)) std::abort();
  }

  auto list = wm::portscan::PortList::Parse(ports);
  if (!list.ok()) return 0;
  const auto summary = list->Summarize(3);
  if (summary.malformed.size() > 3) std::abort();
  if (summary.entries <= 200000) {
    uint64_t walked = 0;
    std::string entry;
    auto cursor = list->Begin();
    while (cursor.Next(entry)) walked += entry.empty() ? 0 : 1;
    if (walked != summary.entries) std::abort();
  }
  return 0;
}
