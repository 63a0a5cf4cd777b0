#include "app/route_table.h"

#include "files/shared_folder.h"
#include "files/upload.h"
#include "site/remote_content.h"
#include "site/version_check.h"
#include "text/endpoints.h"
#include "web/pages.h"
#include "web/routes.h"
#include "workbench/history_endpoints.h"
#include "workbench/markdown_page.h"
#include "workbench/pages.h"
#include "workbench/submit.h"
#include "workbench/workspace_endpoints.h"

namespace wm::app {

std::map<std::string, RouteEntry> InitHttpRoute() {
  using net::RunOn;
  std::map<std::string, RouteEntry> table = {
      {"/", {web::PageHandler("index"), RunOn::kIoThread}},
      {"/tool/upload", {files::upload, RunOn::kWorkPool}},
      {"/tool/supload", {files::supload, RunOn::kWorkPool}},
      {"/tool/ajaxlocalip", {files::ajaxLocalIp, RunOn::kWorkPool}},
      {"/tool/fetchleadlist", {site::fetchleadlist, RunOn::kWorkPool}},
      {"/tool/funclist", {site::funclist, RunOn::kWorkPool}},
      {"/tool/getversion", {site::GetVersion, RunOn::kWorkPool}},
      {"/tool/ajaxfenci", {text::ajaxfenci, RunOn::kWorkPool}},
      {"/tool/ajaxhzp", {text::ajaxhzp, RunOn::kWorkPool}},
      {"/tool/ajaxaddenv", {workbench::AjaxAddEnv, RunOn::kWorkPool}},
      {"/tool/ajaxupdateenv", {workbench::AjaxUpdateEnv, RunOn::kWorkPool}},
      {"/tool/ajaxgetenv", {workbench::AjaxGetEnv, RunOn::kWorkPool}},
      {"/tool/ajaxgetenvname", {workbench::AjaxGetEnvName, RunOn::kWorkPool}},
      {"/tool/ajaxaddproject", {workbench::AjaxAddProject, RunOn::kWorkPool}},
      {"/tool/ajaxgetprojectname", {workbench::AjaxGetProjectName, RunOn::kWorkPool}},
      {"/tool/adddoc", {workbench::AjaxUpdateDoc, RunOn::kWorkPool}},
      {"/tool/ajaxgetdoc", {workbench::AjaxGetDoc, RunOn::kWorkPool}},
      {"/tool/ajaxpost", {workbench::ajaxpost, RunOn::kWorkPool}},
      {"/tool/ajaxhistory", {workbench::ajaxhistory, RunOn::kWorkPool}},
      {"/tool/ajaxdelhistory", {workbench::ajaxdelhistory, RunOn::kWorkPool}},
      {"/tool/ajaxMd", {workbench::ajaxMd, RunOn::kWorkPool}},
      {"/tool/post", {workbench::post, RunOn::kIoThread}},
      {"/tool/env", {workbench::env, RunOn::kWorkPool}},
      {"/tool/project", {workbench::project, RunOn::kWorkPool}},
      {"/tool/md", {workbench::md, RunOn::kIoThread}},
  };
  for (const auto& [group, rows] : web::NewDisRoute()) {
    for (const auto& row : rows) {
      if (row.Type != 1 && row.H) table[row.Rk] = {row.H, RunOn::kWorkPool};
    }
  }
  return table;
}

}  // namespace wm::app
