// The shared folder's side of the page server: "/s/" (the folder "s" with
// listings, isolated from the tools), its row in the tool directory, the
// upload endpoints and "/tool/ajaxlocalip". All block on the disk or the
// network: they run on the work pool.
#pragma once

#include "base/settings.h"
#include "web/mounts.h"

namespace wm::files {

// REQUIRES: `settings` outlives serving.
void Mount(web::Mounts& mounts, const Settings& settings);

}  // namespace wm::files
