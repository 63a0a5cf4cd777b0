// The workspace endpoints: environments and their variables, projects and
// document groups. Each reads its fields from the URL-encoded request body only
// (query fields are ignored), asks the process-wide store BoltManager() and
// answers one reply envelope. When the data file could not be opened at
// start-up, every endpoint answers its store-error envelope.
//
// Every handler blocks on the store (commits wait for fsync): register them to
// run on the work pool. Any thread; no state of their own.
#pragma once

#include "net/http_types.h"

namespace wm::workbench {

// /tool/ajaxaddenv: `name` -> new environment.
void AjaxAddEnv(const net::Request& req, net::Response& res);
// /tool/ajaxupdateenv: `envnamesel`, `envkey`, `envvalue` -> sets one variable.
void AjaxUpdateEnv(const net::Request& req, net::Response& res);
// /tool/ajaxgetenv: `envnamesel` -> {"env": {name: value}}.
void AjaxGetEnv(const net::Request& req, net::Response& res);
// /tool/ajaxgetenvname: {"envname": [EnvName]}.
void AjaxGetEnvName(const net::Request& req, net::Response& res);
// /tool/ajaxaddproject: `name` -> new project.
void AjaxAddProject(const net::Request& req, net::Response& res);
// /tool/ajaxgetprojectname: {"pro": [Project]}.
void AjaxGetProjectName(const net::Request& req, net::Response& res);
// /tool/adddoc: `pro`, `fenzu` -> new document group of a project.
void AjaxUpdateDoc(const net::Request& req, net::Response& res);
// /tool/ajaxgetdoc: `pro` -> {"doc": [Doc]}.
void AjaxGetDoc(const net::Request& req, net::Response& res);

}  // namespace wm::workbench
