// HTTP dates in the preferred form, "Sun, 06 Nov 1994 08:49:37 GMT" (always
// UTC, English names). Pure functions; any thread.
#pragma once

#include <ctime>
#include <string>

namespace wm::net {

// `t` as an HTTP date.
std::string FormatHttpDate(std::time_t t);

// The time an HTTP date in the preferred form names; -1 when `text` does not
// start with one.
std::time_t ParseHttpDate(const std::string& text);

}  // namespace wm::net
