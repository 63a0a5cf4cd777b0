// The capture proxy's side of the page server: the capture page
// "/tool/proxy" (with its directory row), /tool/ajaxproxy, where pages
// receive what the proxy captures through `hub`, and the HTTPS inspection
// controls: /tool/proxyinspect (GET: the state; POST on=1 or on=0: switch)
// and /tool/proxyca (the local authority's certificate, made on first
// request). The proxy itself listens on a port of its own (proxy_server.h).
#pragma once

#include "capture/capture_hub.h"
#include "capture/inspection.h"
#include "web/mounts.h"
#include "web/views.h"

namespace wm::capture {

// REQUIRES: `views`, `hub` and `inspection` outlive serving.
void Mount(web::Mounts& mounts, const web::Views& views, CaptureHub& hub, Inspection& inspection);

}  // namespace wm::capture
