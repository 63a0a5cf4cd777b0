#include "net/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace wm::net {

std::string DecodedTooLarge(size_t limit) {
  return "decoded body larger than " + std::to_string(limit >> 20) + " MiB (" + std::to_string(limit) +
         " bytes), decoding stopped";
}

bool PlausibleHeader(Framing framing, std::string_view body) {
  const auto* b = reinterpret_cast<const unsigned char*>(body.data());
  if (framing == Framing::kGzip) {
    // Magic, method 8, no reserved flag bits; the rest of the header is
    // checked by the decoder itself and counts as corrupt data.
    return body.size() >= 10 && b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 0xe0) == 0;
  }
  if (framing == Framing::kZlib) {
    return body.size() >= 2 && (b[0] & 0x0f) == 8 && (b[0] >> 4) <= 7 && ((b[0] << 8) | b[1]) % 31 == 0 &&
           (b[1] & 0x20) == 0;  // no preset dictionary: HTTP bodies never carry one
  }
  return true;
}

void AppendWithin(std::string& out, std::string_view piece, size_t limit) {
  const size_t need = out.size() + piece.size();
  if (need > out.capacity()) {
    const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    out.reserve(std::max(need, std::min(cap, std::max<size_t>(2 * out.capacity(), 4096))));
  }
  out.append(piece);
}

Inflated Inflate(Framing framing, std::string_view in, size_t limit, bool all_members) {
  Inflated out;
  z_stream zs{};
  const int bits = framing == Framing::kGzip ? 16 + MAX_WBITS : framing == Framing::kZlib ? MAX_WBITS : -MAX_WBITS;
  if (inflateInit2(&zs, bits) != Z_OK) {
    out.end = Inflated::End::kCorrupt;
    out.error = "cannot start decoder";
    return out;
  }
  // Input goes in by pieces that fit zlib's 32-bit counters.
  auto feed = [&] {
    if (zs.avail_in > 0 || in.empty()) return;
    const size_t n = std::min<size_t>(in.size(), UINT_MAX);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(n);
    in.remove_prefix(n);
  };
  char buf[65536];
  for (;;) {
    feed();
    // One byte past the limit tells "more would follow" from "exactly full".
    const size_t room = limit - std::min(limit, out.data.size()) + 1;
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = static_cast<uInt>(std::min(sizeof buf, room));
    const uInt offered = zs.avail_out;
    const uInt had_in = zs.avail_in;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    const bool progress = zs.avail_out != offered || zs.avail_in != had_in;
    AppendWithin(out.data, std::string_view(buf, offered - zs.avail_out), limit);
    if (out.data.size() > limit) {
      out.data.resize(limit);
      out.end = Inflated::End::kOverLimit;
      break;
    }
    if (rc == Z_STREAM_END) {
      feed();
      const std::string_view rest(reinterpret_cast<const char*>(zs.next_in), zs.avail_in);
      if (all_members && framing == Framing::kGzip && PlausibleHeader(Framing::kGzip, rest)) {
        inflateReset(&zs);
        continue;
      }
      out.end = Inflated::End::kComplete;
      break;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && in.empty()) {
      out.end = Inflated::End::kTruncated;
      break;
    }
    if (rc == Z_BUF_ERROR && progress) continue;
    if (rc == Z_BUF_ERROR) {
      out.end = Inflated::End::kTruncated;
      break;
    }
    out.end = Inflated::End::kCorrupt;
    out.error = zs.msg ? zs.msg : "invalid data";
    break;
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace wm::net
