// JSON text in the form pages and scripts expect from Wickmere: compact, object
// members in the order they were inserted (records in field order; maps are
// built with their keys in ascending byte order), "<", ">" and "&" written as
// \u003c, \u003e and \u0026, U+2028/U+2029 escaped, and invalid UTF-8 replaced
// by U+FFFD. Pure functions; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace wm::base {

using Json = nlohmann::ordered_json;

// Returns the compact JSON text of `value`.
std::string GoJson(const Json& value);

// Appends `s` as a quoted JSON string literal with the escaping above.
void AppendGoJsonString(std::string& out, std::string_view s);

// Returns `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

}  // namespace wm::base
