// Path helpers shared by the server and the endpoints. Pure or read-only
// file-system queries; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace wm::base {

// Returns true when `path` exists, false when it does not, and an error for
// any other failure (for example a folder on the way that cannot be read).
Result<bool> PathExists(const std::string& path);

// Returns the shortest equivalent of a slash-separated path: repeated
// slashes folded, "." removed, ".." resolved (never above the root of a
// rooted path). An empty path gives ".".
std::string CleanPath(std::string_view path);

// True when `path` is rooted and CleanPath would change nothing in it but,
// where `trailing_slash` allows, a final "/" (no repeated slashes, no "." or
// ".." element). Cheaper than comparing with CleanPath's result.
bool IsCleanRooted(std::string_view path, bool trailing_slash = false);

}  // namespace wm::base
