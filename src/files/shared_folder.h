// The shared folder "s": created at start when missing, served under "/s/"
// with listings, and reachable from the local network. Anyone on the network
// may put files there, so whatever it serves runs apart from the tools: every
// answer carries "Content-Security-Policy: sandbox allow-downloads" (the
// browser gives the page an opaque origin of its own, without scripts, forms
// or plug-ins, and its requests to the tools count as another site's; its
// links to files still download) and "X-Content-Type-Options: nosniff". Also the endpoint that tells at which
// LAN addresses this program answers.
#pragma once

#include "base/result.h"
#include "net/http_types.h"
#include <string>


namespace wm::files {

// Makes sure "s" exists (creating it when missing; a creation failure is
// printed and start-up goes on). Returns an error only when the existence test
// itself fails, which must end start-up.
base::Status PrepareSharedFolder();

// Wraps `serve` so that every answer it gives carries the isolation headers
// above.
net::HandlerFn IsolatedFolder(net::HandlerFn serve);
net::QuickFn IsolatedFolder(net::QuickFn serve);

// What serves the folder "s" under "/s/": `quick` answers on the I/O thread
// (files: a stat and an open), `full` what is left (folder listings).
struct SharedFolderHandlers {
  net::QuickFn quick;
  net::HandlerFn full;
};
SharedFolderHandlers SharedFolderHandler();

// Handler of "/tool/ajaxlocalip": the LAN addresses at which `local_port`
// answers. Blocks up to a second per candidate address.
void ajaxLocalIp(const std::string& local_port, const net::Request& req, net::Response& res);

}  // namespace wm::files
