#include "workbench/collection_endpoints.h"

#include <algorithm>
#include <string>

#include "base/go_json.h"
#include "net/form.h"
#include "web/reply.h"
#include "workbench/collection.h"

namespace wm::workbench {
namespace {

using base::Json;
using store::kStoreClosed;

constexpr char kParamsError[] = "参数错误";
constexpr int kExportPage = 200;

// The request body as the file it carries; an early reply when there is
// none, it is too large or it cannot be read.
bool readFile(const net::Request& req, net::Response& res, std::string& out) {
  if (req.BodySize() == 0) {
    web::Ajax(req, res, -1, kParamsError);
    return false;
  }
  if (req.BodySize() > kMaxImportBytes) {
    web::Ajax(req, res, -1, "文件太大（最多 " + std::to_string(kMaxImportBytes >> 20) + " MB）");
    return false;
  }
  if (!req.ReadBody(out)) {
    web::Ajax(req, res, -1, "读取上传内容失败");
    return false;
  }
  return true;
}

Json textList(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& t : texts) list.push_back(t);
  return list;
}

}  // namespace

void AjaxImportCollection(store::NewBolt* db, const net::Request& req, net::Response& res) {
  std::string file;
  if (!readFile(req, res, file)) return;
  auto parsed = ParseCollection(file);
  if (!parsed.ok()) return web::Ajax(req, res, -2, parsed.message());
  if (!db) return web::Ajax(req, res, -3, kStoreClosed);
  // Saved last to first, so that the file's first request is the newest entry.
  std::vector<std::pair<const std::string*, store::OutData*>> saves;
  for (auto it = parsed->requests.rbegin(); it != parsed->requests.rend(); ++it) saves.emplace_back(&it->key, &it->record);
  if (!saves.empty()) {
    if (auto saved = db->UpdateHistoryGroup(saves); !saved.ok()) return web::Ajax(req, res, -3, saved.message());
  }
  Json data = Json::object();
  data["imported"] = parsed->requests.size();
  data["name"] = parsed->name;
  data["notes"] = textList(parsed->notes);
  web::Ajax(req, res, 1, "ok", data);
}

void AjaxImportEnv(store::NewBolt* db, const net::Request& req, net::Response& res) {
  std::string file;
  if (!readFile(req, res, file)) return;
  auto parsed = ParseEnvironment(file);
  if (!parsed.ok()) return web::Ajax(req, res, -2, parsed.message());
  if (!db) return web::Ajax(req, res, -3, kStoreClosed);
  const std::string name = parsed->name.empty() ? "导入的环境" : parsed->name;
  if (auto added = db->AddEnvName(name); !added.ok()) return web::Ajax(req, res, -3, added.message());
  auto names = db->GetEnvName();
  if (!names.ok()) return web::Ajax(req, res, -3, names.message());
  int64_t id = -1;  // the newest environment of that name is the one just added
  for (const auto& e : *names) {
    if (e.Name == name) id = std::max(id, e.Id);
  }
  if (id < 0) return web::Ajax(req, res, -3, "新环境没有找到");
  const std::string id_text = std::to_string(id);
  for (const auto& [key, value] : parsed->variables) {
    if (auto set = db->UPdateEnv(id_text, key, value); !set.ok()) return web::Ajax(req, res, -3, set.message());
  }
  Json data = Json::object();
  data["id"] = id;
  data["name"] = name;
  data["count"] = parsed->variables.size();
  web::Ajax(req, res, 1, "ok", data);
}

void AjaxExportCollection(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const std::string search = net::ParseForm(req).Get("s");
  if (!db) return web::Ajax(req, res, -3, kStoreClosed);
  std::vector<store::OutData> records;
  std::string start;
  for (;;) {
    auto page = db->GetHistory(start, search, kExportPage);
    if (!page.ok()) return web::Ajax(req, res, -1, "no data");
    for (auto& r : page->records) {
      if (records.size() < kMaxExportEntries) records.push_back(std::move(r));
    }
    if (!page->more || page->records.empty() || records.size() >= kMaxExportEntries) break;
    start = records.back().Uuid;
  }
  const std::string name = search.empty() ? "wickmere 历史记录" : "wickmere 历史记录: " + search;
  web::Ajax(req, res, 1, "ok", CollectionJson(name, records));
}

void AjaxExportEnv(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const std::string id = net::ParseForm(req).Get("id");
  if (id.empty()) return web::Ajax(req, res, -1, kParamsError);
  if (!db) return web::Ajax(req, res, -3, kStoreClosed);
  auto names = db->GetEnvName();
  if (!names.ok()) return web::Ajax(req, res, -3, names.message());
  auto found = std::find_if(names->begin(), names->end(), [&](const auto& e) { return std::to_string(e.Id) == id; });
  if (found == names->end()) return web::Ajax(req, res, -1, "环境不存在");
  auto vars = db->GetEnv(id, false);
  if (!vars.ok()) return web::Ajax(req, res, -3, vars.message());
  web::Ajax(req, res, 1, "ok", EnvironmentJson(found->Name, *vars));
}

}  // namespace wm::workbench
