// The page handlers of the workspace: the environment page and the project
// page, each rendered in the shared layout with the list it edits. Both read
// the process-wide store; run them on the work pool. Any thread.
#pragma once

#include "net/http_types.h"

namespace wm::workbench {

// /tool/env: view "tool/env" with "env", the environments (Id, Name).
void env(const net::Request& req, net::Response& res);
// /tool/project: view "tool/doc" with "pro", the projects (Id, Name).
void project(const net::Request& req, net::Response& res);

}  // namespace wm::workbench
