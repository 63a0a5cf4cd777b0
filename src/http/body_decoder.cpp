#include "http/body_decoder.h"

#include <iconv.h>

#include <cerrno>

#include "http/bounded_inflate.h"

namespace wm::http {

base::Result<std::string> ParsecodeLimited(std::string_view name, std::string_view body, size_t limit) {
  DecodedBody out = InflateBounded(name, body, limit);
  if (out.cut) return base::Err(net::DecodedTooLarge(limit));
  return std::move(out.text);
}

std::string Parsecode(std::string_view name, std::string_view body) {
  return InflateBounded(name, body, net::kMaxDecodedBody).text;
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
