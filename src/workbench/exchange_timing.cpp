#include "workbench/exchange_timing.h"

#include <cstdint>

namespace wm::workbench {

base::Json ExchangeTimingJson(const net::ExchangeTiming& t, int redirects, size_t decoded_bytes) {
  base::Json out = base::Json::object();
  out["dns_us"] = t.name_lookup.count();
  out["connect_us"] = t.connect.count();
  out["tls_us"] = t.tls.count();
  out["send_us"] = t.send.count();
  out["wait_us"] = t.wait.count();
  out["download_us"] = t.download.count();
  out["redirect_us"] = t.redirect.count();
  out["total_us"] = t.total.count();
  out["redirects"] = redirects;
  out["remote_ip"] = t.remote_ip;
  out["remote_port"] = t.remote_port;
  out["http_version"] = t.http_version;
  out["size_received"] = t.received_body_bytes;
  out["size_header"] = t.received_head_bytes;
  out["size_decoded"] = static_cast<uint64_t>(decoded_bytes);
  return out;
}

}  // namespace wm::workbench
