#include "net/accept_encoding.h"

#include "base/ascii.h"

namespace wm::net {
namespace {

// The weight of one list element is zero ("q=0", "q=0.", "q=0.000").
bool zeroWeight(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view param = base::Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    const size_t eq = param.find('=');
    if (eq == std::string_view::npos || !base::EqualFoldAscii(base::Trim(param.substr(0, eq)), "q")) continue;
    std::string_view q = base::Trim(param.substr(eq + 1));
    if (q.empty() || q.front() != '0') return false;
    q.remove_prefix(1);
    if (q.empty()) return true;
    if (q.front() != '.') return false;
    for (char c : q.substr(1)) {
      if (c != '0') return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool AcceptsGzip(std::string_view field) {
  bool gzip_listed = false, gzip_ok = false, any_ok = false;
  while (!field.empty()) {
    const size_t comma = field.find(',');
    const std::string_view element = field.substr(0, comma);
    field = comma == std::string_view::npos ? std::string_view() : field.substr(comma + 1);
    const size_t semi = element.find(';');
    const std::string_view name = base::Trim(element.substr(0, semi));
    const bool ok = semi == std::string_view::npos || !zeroWeight(element.substr(semi + 1));
    if (base::EqualFoldAscii(name, "gzip") || base::EqualFoldAscii(name, "x-gzip")) {
      gzip_listed = true;
      gzip_ok = gzip_ok || ok;
    } else if (name == "*") {
      any_ok = any_ok || ok;
    }
  }
  return gzip_listed ? gzip_ok : any_ok;
}

}  // namespace wm::net
