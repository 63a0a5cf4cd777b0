// Reading an Accept-Encoding request field: whether the client takes a body
// compressed with gzip. Pure; any thread.
#pragma once

#include <string_view>

namespace wm::net {

// True when `field` (the field's value; several fields joined with ",")
// accepts gzip: "gzip" or "x-gzip" listed with a weight above zero, or "*"
// with a weight above zero and gzip not refused by name ("gzip;q=0").
// Names and the "q" parameter are matched without regard to case; anything
// malformed counts as not listed.
bool AcceptsGzip(std::string_view field);

}  // namespace wm::net
