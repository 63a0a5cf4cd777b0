#include "http/env_subst.h"

#include <cstdint>

#include "store/workspace.h"

namespace wm::http {

std::vector<Placeholder> FindPlaceholders(std::string_view text) {
  std::vector<Placeholder> out;
  size_t i = 0;
  while (i + 4 <= text.size()) {
    if (text[i] != '{' || text[i + 1] != '{') {
      ++i;
      continue;
    }
    const size_t close = text.find("}}", i + 2);
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(i + 2, close - i - 2);
    if (name.find('\n') != std::string_view::npos) {
      ++i;  // no match starts here; a later "{{" may still match
      continue;
    }
    out.push_back({std::string(text.substr(i, close + 2 - i)), std::string(name)});
    i = close + 2;
  }
  return out;
}

base::Result<std::string> Substitute(std::string_view text, const std::map<std::string, std::string>& vars,
                                     size_t limit) {
  std::string out(text);
  // A placeholder whose text `out` no longer holds would rewrite `out` into
  // itself: such texts are remembered with the rewrite count at which they
  // were found absent, so that a text of many repeated placeholders costs
  // one scan per rewrite, not one copy per placeholder.
  const std::vector<Placeholder> found = FindPlaceholders(text);
  std::map<std::string_view, uint64_t> absent_since;
  uint64_t rewrites = 0;
  for (const Placeholder& p : found) {
    auto var = vars.find(p.name);
    if (var == vars.end()) continue;
    if (auto seen = absent_since.find(p.text); seen != absent_since.end() && seen->second == rewrites) continue;
    if (out.find(p.text) == std::string::npos) {
      absent_since[p.text] = rewrites;
      continue;
    }
    std::string next;
    size_t pos = 0;
    for (size_t at; (at = out.find(p.text, pos)) != std::string::npos; pos = at + p.text.size()) {
      if (next.size() + (at - pos) + var->second.size() > limit) {
        return base::Err("substituted text larger than " + std::to_string(limit) + " bytes");
      }
      next.append(out, pos, at - pos);
      next += var->second;
    }
    if (next.size() + (out.size() - pos) > limit) {
      return base::Err("substituted text larger than " + std::to_string(limit) + " bytes");
    }
    next.append(out, pos, std::string::npos);
    out = std::move(next);
    ++rewrites;
  }
  return out;
}

base::Result<std::map<std::string, std::string>> upEnv(std::map<std::string, std::string>& texts,
                                                       const std::string& env_id, store::NewBolt* db) {
  if (!db) return texts;
  auto vars = db->GetEnv(env_id, false);
  if (!vars.ok() || vars->empty()) return texts;
  std::map<std::string, std::string> rewritten;
  for (const auto& [key, text] : texts) {
    auto one = Substitute(text, *vars);
    if (!one.ok()) return one.error();
    rewritten[key] = std::move(*one);
  }
  texts = std::move(rewritten);
  return texts;
}

}  // namespace wm::http
