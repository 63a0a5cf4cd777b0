// The version check: asks the site for its newest version and publishes the
// result as the version record. GetV and the task block; run them off the
// I/O threads.
#pragma once

#include "base/result.h"
#include "base/settings.h"
#include "net/http_types.h"
#include "web/version_record.h"

namespace wm::site {

// The site's version record (IsN false), or an error.
base::Result<web::SVersion> GetV(const Settings& settings);

// Start-up task: publishes the site's record with IsN set, or does nothing.
// REQUIRES: `settings` and `version` outlive the process's serving.
void StartVersionTask(const Settings& settings, web::VersionRecord& version);

// Handler of "/tool/getversion".
void GetVersion(const Settings& settings, web::VersionRecord& version, const net::Request& req,
                net::Response& res);

}  // namespace wm::site
