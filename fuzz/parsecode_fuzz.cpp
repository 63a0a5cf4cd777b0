// Response body decoding: the first byte picks the coding ("gzip",
// "deflate", "flate", another name, or the GBK conversion), the rest is the
// body. Checks: decoding never passes the small limit set here, and the
// unbounded-looking Parsecode agrees with the bounded form; names other than
// the three leave the body alone; the body compressed by zlib itself decodes
// back to the body exactly (gzip, zlib and raw framing); the streaming
// decoder fed the body in pieces gives what the whole-body decoder gives;
// GBK conversion gives valid UTF-8 and keeps ASCII as it is.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/body_decoder.h"
#include "net/inflate.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kLimit = 1 << 20;

std::string compress(std::string_view plain, int window_bits) {
  z_stream zs{};
  require(deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&zs, plain.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  require(deflate(&zs, Z_FINISH) == Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kNames[] = {"gzip", "deflate", "flate", "GZIP", "br", ""};
  static const int kBits[] = {16 + MAX_WBITS, MAX_WBITS, -MAX_WBITS};
  const unsigned pick = data[0] % 7;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  if (pick == 6) {
    auto utf8 = wm::http::GbkToUtf8(body);
    require(utf8.ok());
    require(validUtf8(*utf8));
    bool ascii = true;
    for (char c : body) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) require(*utf8 == body);
    return 0;
  }
  const char* name = kNames[pick];
  auto bounded = wm::http::ParsecodeLimited(name, body, kLimit);
  if (pick >= 3) {
    require(bounded.ok() && *bounded == body);
    return 0;
  }
  if (bounded.ok()) {
    require(bounded->size() <= kLimit || *bounded == body);
    require(wm::http::Parsecode(name, body) == *bounded);
  }
  // Pieces of 1, 2, ..., `longest` bytes, over and over.
  static const wm::net::Framing kFramings[] = {wm::net::Framing::kGzip, wm::net::Framing::kZlib,
                                               wm::net::Framing::kRaw};
  const bool all_members = (data[0] / 7) % 2 == 1;
  const size_t longest = 1 + data[0] / 14;
  const wm::net::Inflated whole = wm::net::Inflate(kFramings[pick], body, kLimit, all_members);
  wm::net::InflateStream stream(kFramings[pick], kLimit, all_members);
  std::string streamed;
  size_t piece = 1;
  for (size_t at = 0; at < body.size(); at += piece, piece = piece % longest + 1) {
    stream.Feed(body.substr(at, piece), [&](std::string_view out) { streamed.append(out); });
  }
  require(streamed == whole.data && stream.Finish() == whole.end && stream.produced() == streamed.size());

  auto back = wm::http::ParsecodeLimited(name, compress(body, kBits[pick]), kLimit);
  require(back.ok() && *back == body);
  return 0;
}
