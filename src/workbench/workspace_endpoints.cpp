#include "workbench/workspace_endpoints.h"

#include <string>

#include "base/go_json.h"
#include "net/form.h"
#include "store/workspace.h"
#include "web/reply.h"

namespace wm::workbench {
namespace {

using base::Json;

constexpr char kParamsError[] = "params error";
constexpr char kAddFailed[] = "添加变量环境";
constexpr char kGetError[] = "get error";
using store::kStoreClosed;

template <typename Record>
Json idNameList(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(Json{{"id", r.Id}, {"name", r.Name}});
  return list;
}

// Shared shape of the two "add a named record" endpoints.
template <typename AddFn>
void addNamed(store::NewBolt* db, const net::Request& req, net::Response& res, AddFn add) {
  const std::string name = net::ParsePostForm(req).Get("name");
  if (name.empty()) return web::Ajax(req, res, -1, kParamsError);
  if (!db || !add(*db, name).ok()) return web::Ajax(req, res, -2, kAddFailed);
  web::Ajax(req, res, 1, "OK");
}

// Shared tail of the two endpoints whose failure message carries the store's error text.
template <typename AddFn>
void addReportingError(store::NewBolt* db, const net::Request& req, net::Response& res, AddFn add) {
  const base::Status s = db ? add(*db) : base::Status(base::Err(kStoreClosed));
  if (!s.ok()) return web::Ajax(req, res, -2, std::string(kAddFailed) + s.message());
  web::Ajax(req, res, 1, "OK");
}

}  // namespace

void AjaxAddEnv(store::NewBolt* db, const net::Request& req, net::Response& res) {
  addNamed(db, req, res, [](store::NewBolt& db, const std::string& name) { return db.AddEnvName(name); });
}

void AjaxAddProject(store::NewBolt* db, const net::Request& req, net::Response& res) {
  addNamed(db, req, res, [](store::NewBolt& db, const std::string& name) { return db.AddProject(name); });
}

void AjaxUpdateEnv(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const net::FormValues form = net::ParsePostForm(req);
  const std::string id = form.Get("envnamesel"), key = form.Get("envkey"), value = form.Get("envvalue");
  if (id.empty() || key.empty() || value.empty()) return web::Ajax(req, res, -1, kParamsError);
  addReportingError(db, req, res, [&](store::NewBolt& db) { return db.UPdateEnv(id, key, value); });
}

void AjaxGetEnv(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const std::string id = net::ParsePostForm(req).Get("envnamesel");
  if (id.empty()) return web::Ajax(req, res, -1, kParamsError);
  if (!db) return web::Ajax(req, res, -2, kGetError);
  auto vars = db->GetEnv(id, false);
  if (!vars.ok()) return web::Ajax(req, res, -2, kGetError);
  Json env = Json::object();
  for (const auto& [name, value] : *vars) env[name] = value;  // std::map: ascending byte order
  web::Ajax(req, res, 1, "OK", Json{{"env", std::move(env)}});
}

void AjaxGetEnvName(store::NewBolt* db, const net::Request& req, net::Response& res) {
  auto list = db ? db->GetEnvName() : base::Result<std::vector<store::EnvName>>(base::Err(kStoreClosed));
  if (!list.ok()) return web::Ajax(req, res, -1, "没有配置环境变量");
  web::Ajax(req, res, 1, "OK", Json{{"envname", idNameList(*list)}});
}

void AjaxGetProjectName(store::NewBolt* db, const net::Request& req, net::Response& res) {
  auto list = db ? db->GetProjectName() : base::Result<std::vector<store::Project>>(base::Err(kStoreClosed));
  if (!list.ok()) return web::Ajax(req, res, -1, "没有配置项目");
  web::Ajax(req, res, 1, "OK", Json{{"pro", idNameList(*list)}});
}

void AjaxUpdateDoc(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const net::FormValues form = net::ParsePostForm(req);
  const std::string pro = form.Get("pro"), group = form.Get("fenzu");
  if (pro.empty() || group.empty()) return web::Ajax(req, res, -1, kParamsError);
  addReportingError(db, req, res, [&](store::NewBolt& db) { return db.AddDoc(group, pro); });
}

void AjaxGetDoc(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const std::string pro = net::ParsePostForm(req).Get("pro");
  if (pro.empty()) return web::Ajax(req, res, -1, kParamsError);
  if (!db) return web::Ajax(req, res, -2, kGetError);
  auto docs = db->GetProDoc(pro);
  if (!docs.ok()) return web::Ajax(req, res, -2, kGetError);
  web::Ajax(req, res, 1, "OK", Json{{"doc", idNameList(*docs)}});
}

}  // namespace wm::workbench
