#include "http/body_decoder.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

namespace wm::http {

namespace {

// Decodes `body` by coding `name`; nullopt when the body stays as it is (a
// coding not handled here, or a header that is not valid).
std::optional<net::Inflated> decode(std::string_view name, std::string_view body, size_t limit) {
  net::Framing framing;
  if (name == "gzip") {
    framing = net::Framing::kGzip;
  } else if (name == "deflate") {
    framing = net::Framing::kZlib;
  } else if (name == "flate") {
    framing = net::Framing::kRaw;
  } else {
    return std::nullopt;
  }
  if (!net::PlausibleHeader(framing, body)) return std::nullopt;
  return net::Inflate(framing, body, limit, true);
}

}  // namespace

base::Result<std::string> ParsecodeLimited(std::string_view name, std::string_view body, size_t limit) {
  std::optional<net::Inflated> out = decode(name, body, limit);
  if (!out) return std::string(body);
  if (out->end == net::Inflated::End::kOverLimit) return base::Err(net::DecodedTooLarge(limit));
  return std::move(out->data);
}

std::string Parsecode(std::string_view name, std::string_view body) {
  std::optional<net::Inflated> out = decode(name, body, net::kMaxDecodedBody);
  return out ? std::move(out->data) : std::string(body);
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

}  // namespace wm::http
