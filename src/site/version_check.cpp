#include "site/version_check.h"

#include <thread>

#include "base/task_guard.h"
#include "site/site_client.h"
#include "web/reply.h"

namespace wm::site {

base::Result<web::SVersion> GetV(const Settings& settings) {
  auto reply = FetchSite(settings.Site_url, settings.version_url);
  if (!reply) return reply.error();
  return web::SVersion{JsonText(*reply, "data.V"), JsonText(*reply, "data.Z"), JsonText(*reply, "data.S"), false};
}

void StartVersionTask(const Settings& settings, web::VersionRecord& version) {
  std::thread([&settings, &version] {
    base::RunGuarded("version check", [&] {
      auto record = GetV(settings);
      if (!record) return;
      record->IsN = record->V != settings.version;
      version.Publish(std::move(*record));
    });
  }).detach();
}

void GetVersion(const Settings& settings, web::VersionRecord& version, const net::Request& req,
                net::Response& res) {
  auto record = GetV(settings);
  if (!record) {
    web::Ajax(req, res, -1, "");
    return;
  }
  if (record->V == settings.version) {
    web::Ajax(req, res, -2, "no new version");
    return;
  }
  record->IsN = true;
  version.Publish(*record);
  web::Ajax(req, res, 1, "OK", record->ToJson());
}

}  // namespace wm::site
