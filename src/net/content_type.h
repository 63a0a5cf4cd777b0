// Content types: by file extension for file serving, and by sniffing the first
// bytes of a body for replies whose handler set none. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace wm::net {

// Returns the content type for a file name's extension, or "" when unknown.
std::string TypeByExtension(std::string_view file_name);

// Returns a content type guessed from the start of `body`
// ("text/html; charset=utf-8", "text/plain; charset=utf-8", ...).
std::string SniffContentType(std::string_view body);

}  // namespace wm::net
