#include "net/http_date.h"

namespace wm::net {
namespace {
constexpr char kFormat[] = "%a, %d %b %Y %H:%M:%S GMT";
}  // namespace

std::string FormatHttpDate(std::time_t t) {
  char buf[64];
  std::tm tm;
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, kFormat, &tm);
  return buf;
}

std::time_t ParseHttpDate(const std::string& text) {
  std::tm tm{};
  if (!strptime(text.c_str(), kFormat, &tm)) return -1;
  return timegm(&tm);
}

}  // namespace wm::net
