// Environment substitution over an in-memory variable list (the store only
// supplies that list). The input is "name=value" lines, a NUL, then the text.
// Checks: placeholders are found left to right without overlap and spell
// "{{name}}" with no line feed in the name; a text is unchanged when no
// variable matches or when every variable's value is its own placeholder;
// substitution never grows a text past the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "http/env_subst.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

constexpr size_t kLimit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  const std::string_view defs = in.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);

  std::map<std::string, std::string> vars;
  for (size_t start = 0; start <= defs.size();) {
    size_t end = defs.find('\n', start);
    if (end == std::string_view::npos) end = defs.size();
    const std::string_view line = defs.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) vars[std::string(line.substr(0, eq))] = std::string(line.substr(eq + 1));
    start = end + 1;
  }

  const auto found = wm::http::FindPlaceholders(text);
  size_t pos = 0;
  bool any_known = false;
  std::map<std::string, std::string> identity;
  for (const auto& p : found) {
    require(p.text == "{{" + p.name + "}}");
    require(p.name.find('\n') == std::string::npos);
    const size_t at = text.find(p.text, pos);
    require(at != std::string_view::npos);
    pos = at + p.text.size();
    any_known = any_known || vars.count(p.name) > 0;
    identity[p.name] = p.text;
  }

  auto out = wm::http::Substitute(text, vars, kLimit);
  if (out.ok()) {
    require(out->size() <= kLimit || out->size() == text.size());
    if (!any_known) require(*out == text);
  }
  auto same = wm::http::Substitute(text, identity, text.size() + 1);
  require(same.ok() && *same == text);
  return 0;
}
