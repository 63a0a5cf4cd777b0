// Services: the state of one Wickmere process, built once by main in
// dependency order and handed by reference to the subsystems that use it.
// Nothing outside this object is shared between subsystems. Lives until the
// process ends (main exits without destroying it: detached tasks may still
// run).
#pragma once

#include <memory>

#include "base/settings.h"
#include "base/work_pool.h"
#include "capture/capture_hub.h"
#include "capture/inspection.h"
#include "capture/proxy_server.h"
#include "capture/upstream_pool.h"
#include "portscan/probe_engine.h"
#include "site/byte_cache.h"
#include "store/workspace.h"
#include "text/fenci_service.h"
#include "text/endpoints.h"
#include "web/routes.h"
#include "web/version_record.h"
#include "web/views.h"

namespace wm::app {

struct Services {
  explicit Services(Settings built_in) : settings(std::move(built_in)) {}

  Settings settings;
  base::WorkPool work_pool{base::kProgramPoolThreads};  // handlers and callbacks that may block
  std::unique_ptr<store::NewBolt> BoltManager;          // the data file; null when it could not be opened
  site::ByteCache newcache{site::kSiteCacheBytes};      // site content
  web::VersionRecord version{settings.version};         // what the site last announced
  web::ToolDirectory directory;                         // filled by the mounts
  std::unique_ptr<web::Views> views;                    // page rendering, once the view archive is open
  text::FenciService fenci{text::kDictionaryFile};      // word segmentation
  portscan::ProbeEngine probes;                         // the port scanner's connect engine
  capture::CaptureHub capture_hub;                      // captured exchanges on their way to the pages
  capture::UpstreamPool upstreams;                      // the proxy's idle upstream connections
  capture::Inspection inspection{capture::kCaFolder};   // HTTPS inspection switch and local authority
  capture::CaptureProxy proxy{{capture_hub, upstreams, inspection}};  // the capture proxy on its own thread
};

}  // namespace wm::app
