#include "capture/exchange_facts.h"

#include <boost/beast/core/detail/base64.hpp>
#include <chrono>
#include <cstdio>

#include "base/ascii.h"
#include "base/go_json.h"

namespace wm::capture {
namespace {

std::string millis(double ms) {
  char out[32];
  std::snprintf(out, sizeof out, "%.3f", ms);
  return out;
}

// True when `s` is UTF-8, allowing a sequence cut off at its end.
bool utf8Prefix(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0) return false;
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= s.size()) return true;
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool LooksBinary(std::string_view type, std::string_view head) {
  const std::string t = base::ToLowerAscii(type.substr(0, type.find(';')));
  for (std::string_view prefix : {"image/", "audio/", "video/", "font/"}) {
    if (t.starts_with(prefix) && t != "image/svg+xml") return true;
  }
  for (std::string_view whole : {"application/octet-stream", "application/zip", "application/pdf",
                                 "application/gzip", "application/wasm", "application/x-protobuf"}) {
    if (t == whole) return true;
  }
  head = head.substr(0, 4096);
  return head.find('\0') != std::string_view::npos || !utf8Prefix(head);
}

std::string FactsText(const ExchangeFacts& f, std::string_view body, size_t base64_limit) {
  const bool binary = LooksBinary(f.content_type, body);
  std::string out = "{\"Facts\":{\"Uuid\":" + std::to_string(f.Uid) + ",\"Start\":" + std::to_string(f.start_ms) +
                    ",\"Ttfb\":" + millis(f.ttfb_ms) + ",\"Total\":" + millis(f.total_ms) +
                    ",\"ReqBytes\":" + std::to_string(f.request_bytes) +
                    ",\"ResBytes\":" + std::to_string(f.response_bytes) + ",\"Type\":";
  base::AppendGoJsonString(out, f.content_type);
  out += ",\"Error\":";
  base::AppendGoJsonString(out, f.error);
  out += binary ? ",\"Binary\":true,\"Base64\":\"" : ",\"Binary\":false,\"Base64\":\"";
  if (binary) {
    const std::string_view kept = body.substr(0, base64_limit);
    const size_t at = out.size();
    out.resize(at + boost::beast::detail::base64::encoded_size(kept.size()));
    out.resize(at + boost::beast::detail::base64::encode(out.data() + at, kept.data(), kept.size()));
  }
  out += "\"}}";
  return out;
}

std::string TunnelText(const TunnelRecord& t) {
  std::string out = "{\"Tunnel\":{\"Id\":" + std::to_string(t.Id) + ",\"Host\":";
  base::AppendGoJsonString(out, t.host);
  out += ",\"Port\":";
  base::AppendGoJsonString(out, t.port);
  out += ",\"Start\":" + std::to_string(t.start_ms) + ",\"Open\":" + (t.open ? "true" : "false") +
         ",\"Ms\":" + millis(t.duration_ms) + ",\"Up\":" + std::to_string(t.up_bytes) +
         ",\"Down\":" + std::to_string(t.down_bytes) + ",\"End\":";
  base::AppendGoJsonString(out, t.end);
  out += "}}";
  return out;
}

}  // namespace wm::capture
