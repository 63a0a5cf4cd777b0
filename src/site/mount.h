// The site module's side of the page server: the home page's tool list and
// the header's online-tools menu ("/tool/funclist", "/tool/fetchleadlist",
// cached in `newcache`), and the version check ("/tool/getversion"), which
// replaces the version record. All ask the project's site: they run on the
// work pool.
#pragma once

#include "base/settings.h"
#include "site/byte_cache.h"
#include "web/mounts.h"
#include "web/version_record.h"

namespace wm::site {

struct SiteServices {
  const Settings& settings;
  ByteCache& newcache;
  web::VersionRecord& version;
};

// REQUIRES: everything `services` refers to outlives serving.
void Mount(web::Mounts& mounts, SiteServices services);

}  // namespace wm::site
