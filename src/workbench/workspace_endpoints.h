// The workspace endpoints: environments and their variables, projects and
// document groups. Each reads its fields from the URL-encoded request body only
// (query fields are ignored), asks the store handed in (nullptr when the data file is not open) and
// answers one reply envelope. When the data file could not be opened at
// start-up, every endpoint answers its store-error envelope.
//
// Every handler blocks on the store (commits wait for fsync): register them to
// run on the work pool. Any thread; no state of their own.
#pragma once

#include "net/http_types.h"
#include "store/workspace.h"

namespace wm::workbench {

// /tool/ajaxaddenv: `name` -> new environment.
void AjaxAddEnv(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxupdateenv: `envnamesel`, `envkey`, `envvalue` -> sets one variable.
void AjaxUpdateEnv(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxgetenv: `envnamesel` -> {"env": {name: value}}.
void AjaxGetEnv(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxgetenvname: {"envname": [EnvName]}.
void AjaxGetEnvName(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxaddproject: `name` -> new project.
void AjaxAddProject(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxgetprojectname: {"pro": [Project]}.
void AjaxGetProjectName(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/adddoc: `pro`, `fenzu` -> new document group of a project.
void AjaxUpdateDoc(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxgetdoc: `pro` -> {"doc": [Doc]}.
void AjaxGetDoc(store::NewBolt* db, const net::Request& req, net::Response& res);

}  // namespace wm::workbench
