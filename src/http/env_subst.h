// Environment substitution: placeholders "{{name}}" in the request texts are
// replaced by the variables of the chosen environment. A placeholder is the
// shortest run between "{{" and "}}" that holds no line feed; its name is
// taken exactly as written (no trimming). Any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wm::store {
class NewBolt;
}

namespace wm::http {

struct Placeholder {
  std::string text;  // "{{name}}"
  std::string name;  // "name"
  bool operator==(const Placeholder&) const = default;
};

// The placeholders of `text`, left to right, not overlapping.
std::vector<Placeholder> FindPlaceholders(std::string_view text);

// The most bytes one substituted text may grow to (values may hold further
// placeholders, so the growth is otherwise unbounded): 64 MiB.
inline constexpr size_t kMaxSubstitutedText = size_t{64} << 20;

// Replaces, for each placeholder found in the original `text` in order whose
// name is a variable, every occurrence of its full text in the text as
// rewritten so far by the variable's value. Unknown names stay. Error when
// the text would grow past `limit` bytes.
base::Result<std::string> Substitute(std::string_view text, const std::map<std::string, std::string>& vars,
                                     size_t limit = kMaxSubstitutedText);

// Rewrites every value of `texts` in place with the variables of environment
// `env_id` read from `db`, and returns the map. An unknown environment, one
// without variables, a store error or a null `db` leave the texts unchanged.
// Error (and every text unchanged) when a substituted text would pass
// kMaxSubstitutedText.
base::Result<std::map<std::string, std::string>> upEnv(std::map<std::string, std::string>& texts,
                                                       const std::string& env_id, store::NewBolt* db);

}  // namespace wm::http
