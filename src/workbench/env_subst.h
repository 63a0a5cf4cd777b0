// Environment substitution: placeholders "{{name}}" in the request texts are
// replaced by the variables of the chosen environment. A placeholder is the
// shortest run between "{{" and "}}" that holds no line feed; its name is
// taken exactly as written (no trimming). Any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace wm::store {
class NewBolt;
}

namespace wm::workbench {

struct Placeholder {
  std::string text;  // "{{name}}"
  std::string name;  // "name"
  bool operator==(const Placeholder&) const = default;
};

// The placeholders of `text`, left to right, not overlapping.
std::vector<Placeholder> FindPlaceholders(std::string_view text);

// Replaces, for each placeholder found in the original `text` in order whose
// name is a variable, every occurrence of its full text in the text as
// rewritten so far by the variable's value. Unknown names stay.
std::string Substitute(std::string_view text, const std::map<std::string, std::string>& vars);

// Rewrites every value of `texts` in place with the variables of environment
// `env_id` read from `db`, and returns the map. An unknown environment, one
// without variables, a store error or a null `db` leave the texts unchanged.
// The error result is reserved for a placeholder pattern that cannot be
// prepared and is never produced by this fixed pattern.
base::Result<std::map<std::string, std::string>> upEnv(std::map<std::string, std::string>& texts,
                                                       const std::string& env_id, store::NewBolt* db);

}  // namespace wm::workbench
