// Requests to the project's web site: a plain GET of a resource under the
// effective site base URL, read as a JSON object whose "code" must be 1.
// Blocking; call from the work pool or a background thread.
#pragma once

#include <string>

#include "base/go_json.h"
#include "base/result.h"

namespace wm::site {

// GETs `site_url` + `path` and returns the parsed reply. Errors: the
// transport's error, or "code error" when the body is not JSON or its
// "code" is not 1.
// The longest a site request may take, redirects and body included.
inline constexpr long kSiteTimeoutMs = 30'000;

base::Result<base::Json> FetchSite(const std::string& site_url, const std::string& path);

// Member at a dotted path ("data.V") as text: a string's value, the JSON
// text of a number, object or array, "true"/"false", or "" when absent/null.
std::string JsonText(const base::Json& root, const std::string& dotted_path);

}  // namespace wm::site
