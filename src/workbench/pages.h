// The page handlers of the workbench: the request workbench itself, the
// environment page and the project page, each rendered in the shared layout.
// The environment and project pages read the store `db` (nullptr when the
// data file is not open: the lists are empty); run them on the work pool.
// Any thread.
#pragma once

#include "net/http_types.h"
#include "store/workspace.h"
#include "web/views.h"

namespace wm::workbench {

// /tool/post: view "tool/post" with "ip", the client's address, and "right"
// 1 (the page lays out its own columns).
void post(const web::Views& views, const net::Request& req, net::Response& res);
// /tool/env: view "tool/env" with "env", the environments (Id, Name).
void env(const web::Views& views, store::NewBolt* db, net::Response& res);
// /tool/project: view "tool/doc" with "pro", the projects (Id, Name).
void project(const web::Views& views, store::NewBolt* db, net::Response& res);

}  // namespace wm::workbench
