// Escaping text for HTML: "&", "<", ">", '"' and "'" become entities, so the
// text can stand in element content and quoted attributes. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace wm::base {

std::string HtmlEscape(std::string_view text);

}  // namespace wm::base
