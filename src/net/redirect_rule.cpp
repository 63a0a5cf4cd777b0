#include "net/redirect_rule.h"

#include "base/ascii.h"

namespace wm::net {

bool CredentialsMayFollow(std::string_view from, std::string_view to) {
  if (from == to) return true;
  if (from.empty() || to.size() <= from.size()) return false;
  return to.substr(to.size() - from.size()) == from && to[to.size() - from.size() - 1] == '.';
}

bool IsCredentialHeader(std::string_view name) {
  for (std::string_view credential : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
    if (base::EqualFoldAscii(name, credential)) return true;
  }
  return false;
}

}  // namespace wm::net
