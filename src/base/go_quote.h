// GoQuote: a text as a double-quoted literal in the form Go's strconv.Quote
// (and fmt's %q) gives it, for error texts that name user input. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace wm::base {

// Returns `s` between double quotes with '"' and '\' escaped, the control
// characters \a \b \f \n \r \t \v in their short forms, other ASCII controls,
// DEL and bytes that are not valid UTF-8 as \xNN, and the non-printing Unicode
// characters (C1 controls, space separators other than ' ', line and paragraph
// separators, format characters, private use) as \uNNNN or \UNNNNNNNN.
// Other valid UTF-8 is kept as it is.
std::string GoQuote(std::string_view s);

}  // namespace wm::base
