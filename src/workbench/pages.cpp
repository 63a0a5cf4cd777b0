#include "workbench/pages.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/go_json.h"
#include "store/workspace.h"
#include "web/reply.h"
#include "web/views.h"

namespace wm::workbench {
namespace {

using base::Json;

using store::kStoreClosed;

template <typename Record>
Json idNameRecords(const std::vector<Record>& records) {
  Json list = Json::array();
  for (const auto& r : records) list.push_back(Json{{"Id", r.Id}, {"Name", r.Name}});
  return list;
}

// The list of `fetch` as template records; on failure prints the error and
// gives an empty list, so the page still renders.
template <typename Fetch>
Json listOrEmpty(store::NewBolt* db, Fetch fetch) {
  if (db == nullptr) {
    std::printf("%s\n", kStoreClosed);
    std::fflush(stdout);
    return Json::array();
  }
  auto records = fetch(*db);
  if (!records) {
    std::printf("%s\n", records.message().c_str());
    std::fflush(stdout);
    return Json::array();
  }
  return idNameRecords(*records);
}

}  // namespace

void post(const web::Views& views, const net::Request& req, net::Response& res) {
  views.LoadView(res, "tool/post", Json{{"ip", web::GetIp(req)}, {"right", 1}});
}

void env(const web::Views& views, store::NewBolt* db, net::Response& res) {
  Json list = listOrEmpty(db, [](store::NewBolt& db) { return db.GetEnvName(); });
  views.LoadView(res, "tool/env", Json{{"env", std::move(list)}});
}

void project(const web::Views& views, store::NewBolt* db, net::Response& res) {
  Json list = listOrEmpty(db, [](store::NewBolt& db) { return db.GetProjectName(); });
  views.LoadView(res, "tool/doc", Json{{"pro", std::move(list)}});
}

}  // namespace wm::workbench
