#include "capture/bounded_inflate.h"

#include <zlib.h>

#include <algorithm>

namespace wm::capture {
namespace {

enum class Framing { kGzip, kZlib, kRaw };

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// True when `body` starts with a header zlib accepts for `framing`.
bool validHeader(Framing framing, std::string_view body) {
  const auto* b = bytes(body);
  if (framing == Framing::kGzip) {
    // Magic, method 8, no reserved flag bits; the rest of the header counts
    // as data and a fault there ends decoding like any corrupt data.
    return body.size() >= 10 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 0xe0) == 0;
  }
  if (framing == Framing::kZlib) {
    // CM 8, window at most 32 KiB, check bits, no preset dictionary.
    return body.size() >= 2 && (b[0] & 0x0f) == 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 == 0 &&
           (b[1] & 0x20) == 0;
  }
  return true;
}

Inflated inflateUpTo(Framing framing, std::string_view body, size_t limit) {
  Inflated out;
  z_stream zs{};
  const int bits = framing == Framing::kGzip ? 16 + MAX_WBITS : framing == Framing::kZlib ? MAX_WBITS : -MAX_WBITS;
  if (inflateInit2(&zs, bits) != Z_OK) return out;
  // zlib counts input in uInt: feed very large bodies in slices.
  size_t fed = 0;
  auto refill = [&] {
    if (zs.avail_in > 0 || fed >= body.size()) return;
    const size_t n = std::min<size_t>(body.size() - fed, 1u << 30);
    zs.next_in = const_cast<Bytef*>(bytes(body) + fed);
    zs.avail_in = static_cast<uInt>(n);
    fed += n;
  };
  refill();
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const size_t produced = sizeof buf - zs.avail_out;
    const size_t room = limit - out.text.size();
    out.text.append(buf, std::min(produced, room));
    if (produced > room) {
      out.cut = true;
      break;
    }
    if (rc == Z_STREAM_END) {
      refill();
      const std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
      if (framing == Framing::kGzip && !rest.empty() && validHeader(Framing::kGzip, rest)) {
        inflateReset(&zs);
        continue;
      }
      break;
    }
    if (rc != Z_OK) break;  // corrupt data, or cut short (no progress possible)
    refill();
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

Inflated InflateBounded(std::string_view name, std::string_view body, size_t limit) {
  static constexpr struct {
    std::string_view name;
    Framing framing;
  } kCodings[] = {{"gzip", Framing::kGzip}, {"deflate", Framing::kZlib}, {"flate", Framing::kRaw}};
  for (const auto& c : kCodings) {
    if (c.name != name) continue;
    if (!validHeader(c.framing, body)) break;
    return inflateUpTo(c.framing, body, limit);
  }
  return Inflated{std::string(body), false};
}

}  // namespace wm::capture
