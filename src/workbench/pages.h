// The page handlers of the workbench: the request workbench itself, the
// environment page and the project page, each rendered in the shared layout.
// The environment and project pages read the process-wide store; run them on
// the work pool. Any thread.
#pragma once

#include "net/http_types.h"

namespace wm::workbench {

// /tool/post: view "tool/post" with "ip", the client's address, and "right"
// 1 (the page lays out its own columns).
void post(const net::Request& req, net::Response& res);
// /tool/env: view "tool/env" with "env", the environments (Id, Name).
void env(const net::Request& req, net::Response& res);
// /tool/project: view "tool/doc" with "pro", the projects (Id, Name).
void project(const net::Request& req, net::Response& res);

}  // namespace wm::workbench
