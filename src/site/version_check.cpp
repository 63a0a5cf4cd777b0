#include "site/version_check.h"

#include <thread>

#include "app/settings.h"
#include "site/site_client.h"
#include "web/reply.h"

namespace wm::site {

base::Result<web::SVersion> GetV() {
  auto reply = FetchSite(settings::kVersionUrl);
  if (!reply) return reply.error();
  return web::SVersion{JsonText(*reply, "data.V"), JsonText(*reply, "data.Z"), JsonText(*reply, "data.S"), false};
}

void StartVersionTask() {
  std::thread([] {
    auto record = GetV();
    if (!record) return;
    record->IsN = record->V != settings::kVersion;
    web::PublishVersion(std::move(*record));
  }).detach();
}

void GetVersion(const net::Request& req, net::Response& res) {
  auto record = GetV();
  if (!record) {
    web::Ajax(req, res, -1, "");
    return;
  }
  if (record->V == settings::kVersion) {
    web::Ajax(req, res, -2, "no new version");
    return;
  }
  record->IsN = true;
  web::PublishVersion(*record);
  web::Ajax(req, res, 1, "OK", record->ToJson());
}

}  // namespace wm::site
