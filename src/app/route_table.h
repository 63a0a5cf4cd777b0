// The route table: every path of the server on port 9090 and its handler.
// Built once at start-up.
#pragma once

#include <map>
#include <string>

#include "net/mux.h"

namespace wm::app {

struct RouteEntry {
  net::HandlerFn handler;
  net::RunOn run_on = net::RunOn::kWorkPool;
};

// The fixed endpoints plus one route per routed row of the tool directory.
// Endpoints of tools that are not built yet are left out.
std::map<std::string, RouteEntry> InitHttpRoute();

}  // namespace wm::app
