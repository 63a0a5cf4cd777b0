// The JSON messages the load-test and port-scan pages send over WebSocket,
// and the replies built from them. A decoded message written back as JSON
// under the canonical keys must decode to the same fields; replies must parse
// back to the texts they were built from; the scan request's pieces (port
// list, host lines, time-out and concurrency) must keep their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/go_json.h"
#include "loadtest/endpoint.h"
#include "portscan/check_port.h"

namespace {

using wm::base::Json;

void require(bool ok) {
  if (!ok) std::abort();
}

void checkInterTest(std::string_view text) {
  auto decoded = wm::loadtest::DecodeInterTest(text);
  if (!decoded.ok()) return;
  const auto& t = decoded.value();
  Json j = Json::object();
  j["Url"] = t.Url, j["Seltype"] = t.Seltype, j["Ck"] = t.Ck, j["Header"] = t.Header, j["Parms"] = t.Parms;
  j["Proxy"] = t.Proxy, j["Code"] = t.Code, j["Cy"] = t.Cy, j["Ct"] = t.Ct, j["Bkv"] = t.Bkv, j["Hcid"] = t.Hcid;
  j["Cookcid"] = t.Cookcid, j["Jieya"] = t.Jieya, j["NewEnv"] = t.NewEnv;
  j["Result"] = t.Result, j["C"] = t.C, j["N"] = t.N;
  auto again = wm::loadtest::DecodeInterTest(j.dump());
  require(again.ok());
  const auto& u = again.value();
  require(u.Url == t.Url && u.Seltype == t.Seltype && u.Ck == t.Ck && u.Header == t.Header && u.Parms == t.Parms &&
          u.Proxy == t.Proxy && u.Code == t.Code && u.Cy == t.Cy && u.Ct == t.Ct && u.Bkv == t.Bkv &&
          u.Hcid == t.Hcid && u.Cookcid == t.Cookcid && u.Jieya == t.Jieya && u.NewEnv == t.NewEnv &&
          u.Result == t.Result && u.C == t.C && u.N == t.N);

  // The reply carries any text unchanged through the page's JSON parser.
  Json reply = Json::parse(wm::loadtest::OutTest("S", t.Url + t.Parms), nullptr, false);
  require(!reply.is_discarded() && reply["Type"] == "S" && reply["Msg"] == t.Url + t.Parms);
  (void)wm::loadtest::HeaderMap(t.Header);
  (void)wm::loadtest::IsBlockedHost(t.Url, t.Ck);
}

void checkCheckPort(std::string_view text) {
  auto decoded = wm::portscan::DecodeCheckPort(text);
  if (!decoded) return;
  const auto& c = *decoded;
  Json j = Json::object();
  j["port"] = c.Port, j["ip"] = c.Ip, j["ntime"] = c.Ntime, j["nthread"] = c.Nthread;
  auto again = wm::portscan::DecodeCheckPort(j.dump());
  require(again && again->Port == c.Port && again->Ip == c.Ip && again->Ntime == c.Ntime &&
          again->Nthread == c.Nthread);

  require(wm::portscan::ParseNtime(c.Ntime) >= 1);
  const int nthread = wm::portscan::ParseNthread(c.Nthread);
  require(nthread >= 1 && nthread <= wm::portscan::kMaxNthread);

  if (auto ports = wm::portscan::PortList::Parse(c.Port)) {
    auto cursor = ports->Begin();
    std::string entry;
    size_t walked = 0, resolved = 0;
    // Ranges are walked lazily; a bounded walk keeps each run short.
    while (walked < 200000 && cursor.Next(entry)) {
      ++walked;
      require(entry.find(',') == std::string::npos && entry.size() <= c.Port.size());
      if (resolved < 4 && entry.size() < 16) {
        ++resolved;
        if (auto port = wm::portscan::ResolvePortEntry(entry)) require(*port <= 65535);
      }
    }
  }

  std::string_view rest = c.Ip;
  std::string_view line;
  while (wm::portscan::NextHostLine(rest, line)) {
    require(!line.empty() && line.find('\n') == std::string_view::npos);
    const auto target = wm::portscan::ParseHostLine(line);
    require(!target.probe_port.empty());
    const std::string result = wm::portscan::EncodeRport({target.host, std::string(line), target.probe_port, "2"});
    Json parsed = Json::parse(result, nullptr, false);
    require(!parsed.is_discarded() && parsed.size() == 4);
    require(parsed["Ip"] == wm::base::ValidUtf8(line) && parsed["Port"] == target.probe_port);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkInterTest(text);
  checkCheckPort(text);
  return 0;
}
