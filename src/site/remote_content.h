// Content fetched from the site: the home page's tool list, the header's
// online-tools menu (both cached for 300 seconds), and the shared folder's
// readme (written once per start). All block on the network: run on the work
// pool or a background thread.
#pragma once

#include <string>

#include "net/http_types.h"
#include "site/byte_cache.h"

namespace wm::site {

// Handlers of "/tool/funclist" and "/tool/fetchleadlist": the HTML fragment
// from the site at `site_url` (kept in `cache` for 300 s) as the reply body,
// or an empty reply when the site gives nothing.
void funclist(const std::string& site_url, ByteCache& cache, const net::Request& req, net::Response& res);
void fetchleadlist(const std::string& site_url, ByteCache& cache, const net::Request& req, net::Response& res);

// The built-in readme of the shared folder.
const std::string& BuiltinReadme();

// Writes the built-in readme to "s/说明.html"; failures are ignored.
void backDesc();

// Fetches the readme from the site at `site_url` and writes it to
// "s/说明.html", or the built-in one when the site gives nothing usable.
void getRemoteDesc(const std::string& site_url);

// Runs getRemoteDesc on a background thread.
void StartReadmeTask(const std::string& site_url);

}  // namespace wm::site
