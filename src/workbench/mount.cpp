#include "workbench/mount.h"

#include "workbench/collection_endpoints.h"
#include "workbench/history_endpoints.h"
#include "workbench/markdown_page.h"
#include "workbench/pages.h"
#include "workbench/submit.h"
#include "workbench/workspace_endpoints.h"

namespace wm::workbench {
namespace {

using net::Request;
using net::Response;

// A handler of the store: `endpoint` called with the store handed in.
net::HandlerFn withStore(store::NewBolt* db, void (*endpoint)(store::NewBolt*, const Request&, Response&)) {
  return [db, endpoint](const Request& req, Response& res) { endpoint(db, req, res); };
}

}  // namespace

void Mount(web::Mounts& mounts, WorkbenchServices s) {
  const web::Views& views = s.views;
  store::NewBolt* db = s.store;
  mounts.Tool({0, 0, "/tool/post", [&views](const Request& req, Response& res) { post(views, req, res); },
               "本地post请求与接口压力测试", "接口各种请求和压力测试,并配备历史记录"},
              net::RunOn::kIoThread);
  mounts.Route("/tool/env", [&views, db](const Request&, Response& res) { env(views, db, res); });
  mounts.Route("/tool/project", [&views, db](const Request&, Response& res) { project(views, db, res); });
  mounts.Route("/tool/md", [&views](const Request&, Response& res) { md(views, res); }, net::RunOn::kIoThread);

  const std::string& version = s.settings.version;
  mounts.Route("/tool/ajaxpost", [db, &version](const Request& req, Response& res) { ajaxpost(db, version, req, res); });
  mounts.Route("/tool/ajaxhistory", withStore(db, ajaxhistory));
  mounts.Route("/tool/ajaxdelhistory", withStore(db, ajaxdelhistory));
  mounts.Route("/tool/ajaxMd", withStore(db, ajaxMd));
  mounts.Route("/tool/ajaximportcollection", withStore(db, AjaxImportCollection));
  mounts.Route("/tool/ajaximportenv", withStore(db, AjaxImportEnv));
  mounts.Route("/tool/ajaxexportcollection", withStore(db, AjaxExportCollection));
  mounts.Route("/tool/ajaxexportenv", withStore(db, AjaxExportEnv));

  mounts.Route("/tool/ajaxaddenv", withStore(db, AjaxAddEnv));
  mounts.Route("/tool/ajaxupdateenv", withStore(db, AjaxUpdateEnv));
  mounts.Route("/tool/ajaxgetenv", withStore(db, AjaxGetEnv));
  mounts.Route("/tool/ajaxgetenvname", withStore(db, AjaxGetEnvName));
  mounts.Route("/tool/ajaxaddproject", withStore(db, AjaxAddProject));
  mounts.Route("/tool/ajaxgetprojectname", withStore(db, AjaxGetProjectName));
  mounts.Route("/tool/adddoc", withStore(db, AjaxUpdateDoc));
  mounts.Route("/tool/ajaxgetdoc", withStore(db, AjaxGetDoc));
}

}  // namespace wm::workbench
