#include "workbench/body_decoder.h"

#include <iconv.h>
#include <zlib.h>

#include <cerrno>

namespace wm::workbench {
namespace {

enum class Framing { kGzip, kZlib, kRaw };

// True when `body` starts with a header zlib would accept for `framing`.
bool validHeader(Framing framing, std::string_view body) {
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

// Inflates as far as the data allows; stops quietly at the first fault.
std::string inflateAll(Framing framing, std::string_view body) {
  z_stream zs{};
  const int bits = framing == Framing::kGzip ? 16 + MAX_WBITS : framing == Framing::kZlib ? MAX_WBITS : -MAX_WBITS;
  if (inflateInit2(&zs, bits) != Z_OK) return {};
  std::string out;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  char buf[65536];
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_SYNC_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      // A gzip body may hold further members; decode them as well.
      if (framing == Framing::kGzip && zs.avail_in > 0 &&
          validHeader(Framing::kGzip, std::string_view(reinterpret_cast<const char*>(zs.next_in), zs.avail_in))) {
        inflateReset(&zs);
        continue;
      }
      break;
    }
    if (rc != Z_OK) break;  // data error, or no progress possible (truncated input)
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace

std::string Parsecode(std::string_view name, std::string_view body) {
  Framing framing;
  if (name == "gzip") {
    framing = Framing::kGzip;
  } else if (name == "deflate") {
    framing = Framing::kZlib;
  } else if (name == "flate") {
    framing = Framing::kRaw;
  } else {
    return std::string(body);
  }
  if (!validHeader(framing, body)) return std::string(body);
  return inflateAll(framing, body);
}

base::Result<std::string> GbkToUtf8(std::string_view gbk) {
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) return base::Err("no GBK converter");
  std::string out;
  out.reserve(gbk.size() * 3 / 2 + 16);
  char* in = const_cast<char*>(gbk.data());
  size_t in_left = gbk.size();
  char buf[16384];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    const size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, sizeof buf - o_left);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (not GBK) or EINVAL (cut short at the end): one replacement
    // character for the byte, then go on after it.
    out += "\xEF\xBF\xBD";
    ++in;
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  return out;
}

}  // namespace wm::workbench
