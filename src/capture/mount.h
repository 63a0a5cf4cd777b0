// The capture proxy's side of the page server: the capture page
// "/tool/proxy" (with its directory row) and /tool/ajaxproxy, where pages
// receive what the proxy captures through `hub`. The proxy itself listens on
// a port of its own (proxy_server.h).
#pragma once

#include "capture/capture_hub.h"
#include "web/mounts.h"
#include "web/views.h"

namespace wm::capture {

// REQUIRES: `views` and `hub` outlive serving.
void Mount(web::Mounts& mounts, const web::Views& views, CaptureHub& hub);

}  // namespace wm::capture
