#include "workbench/history_endpoints.h"

#include <string>

#include "net/form.h"
#include "store/workspace.h"
#include "web/reply.h"

namespace wm::workbench {
namespace {

using base::Json;

constexpr int kPageSize = 30;
using store::kStoreClosed;

Json headerMapJson(const store::HeaderMap& m) {
  if (m.empty()) return nullptr;
  Json out = Json::object();
  for (const auto& [name, values] : m) {  // std::map: ascending byte order
    Json list = Json::array();
    for (const auto& v : values) list.push_back(v);
    out[name] = std::move(list);
  }
  return out;
}

Json textMapJson(const store::TextMap& m) {
  if (m.empty()) return nullptr;
  Json out = Json::object();
  for (const auto& [k, v] : m) out[k] = v;
  return out;
}

Json cookieJson(const store::Cookie& c) {
  Json unparsed = nullptr;
  if (!c.Unparsed.empty()) {
    unparsed = Json::array();
    for (const auto& u : c.Unparsed) unparsed.push_back(u);
  }
  return Json{{"Name", c.Name},         {"Value", c.Value},       {"Path", c.Path},
              {"Domain", c.Domain},     {"Expires", c.Expires.empty() ? "0001-01-01T00:00:00Z" : c.Expires},
              {"RawExpires", c.RawExpires}, {"MaxAge", c.MaxAge}, {"Secure", c.Secure},
              {"HttpOnly", c.HttpOnly}, {"SameSite", c.SameSite}, {"Raw", c.Raw},
              {"Unparsed", unparsed}};
}

}  // namespace

Json OutDataJson(const store::OutData& r) {
  Json cookies = nullptr;
  if (!r.Cookie.empty()) {
    cookies = Json::array();
    for (const auto& c : r.Cookie) cookies.push_back(cookieJson(c));
  }
  Json out = Json::object();
  out["response"] = r.Response;
  out["reqheader"] = headerMapJson(r.ReqHeader);
  out["resheader"] = headerMapJson(r.ResHeader);
  out["headerbase"] = textMapJson(r.HeaderBase);
  out["cookie"] = std::move(cookies);
  out["method"] = r.Method;
  out["uuid"] = r.Uuid;
  out["md5uuid"] = r.Md5UUid;
  out["base"] = textMapJson(r.Base);
  return out;
}

void ajaxhistory(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const net::FormValues form = net::ParseForm(req);
  if (!db) return web::Ajax(req, res, -1, "no data");
  auto page = db->GetHistory(form.Get("id"), form.Get("s"), kPageSize);
  if (!page.ok()) return web::Ajax(req, res, -1, "no data");
  Json list = nullptr;
  if (!page->records.empty()) {
    list = Json::array();
    for (const auto& r : page->records) list.push_back(OutDataJson(r));
  }
  Json data = Json::object();
  data["data"] = std::move(list);
  data["isNext"] = page->more;
  web::Ajax(req, res, 1, "ok", data);
}

void ajaxdelhistory(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const net::FormValues form = net::ParseForm(req);
  const std::string uuid = form.Get("uuid");
  if (uuid.empty()) return web::Ajax(req, res, -1, "参数错误");
  if (!db) return web::Ajax(req, res, -2, kStoreClosed);
  const base::Status s = db->DelHistory(uuid, form.Get("md5"));
  if (!s.ok()) return web::Ajax(req, res, -2, s.message());
  web::Ajax(req, res, 1, "ok");
}

void ajaxMd(store::NewBolt* db, const net::Request& req, net::Response& res) {
  const std::string w = net::ParseForm(req).Get("w");
  if (w.empty()) return web::Ajax(req, res, 1, "ok", OutDataJson(store::OutData{}));
  Json data = nullptr;
  if (db) {
    auto found = db->GetHistoryByUUID(w);
    if (found.ok() && found->has_value()) data = OutDataJson(**found);
  }
  web::Ajax(req, res, 1, "ok", data);
}

}  // namespace wm::workbench
