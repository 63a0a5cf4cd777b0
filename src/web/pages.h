// Page handlers. Each tool page is rendered by a handler registered here under
// its page name during start-up; the tool directory and the route table look
// handlers up by name, so a page that is not built yet simply has none.
// Registration happens only during start-up; lookups from any thread after.
#pragma once

#include <string>

#include "net/http_types.h"

namespace wm::web {

// Registers the handler of page `name` ("index", "post", "port", ...).
void RegisterPage(const std::string& name, net::HandlerFn handler);

// The handler registered for `name`, or an empty function.
net::HandlerFn PageHandler(const std::string& name);

// Registers the pages this module renders itself (the home page).
void RegisterBuiltinPages();

}  // namespace wm::web
