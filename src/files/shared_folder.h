// The shared folder "s": created at start when missing, served under "/s/"
// with listings, and reachable from the local network. Also the endpoint that
// tells at which LAN addresses this program answers.
#pragma once

#include "base/result.h"
#include "net/http_types.h"
#include "net/mux.h"

namespace wm::files {

// Makes sure "s" exists (creating it when missing; a creation failure is
// printed and start-up goes on). Returns an error only when the existence test
// itself fails, which must end start-up.
base::Status PrepareSharedFolder();

// Mounts "/s/" on `mux`.
void MountSharedFolder(net::Mux& mux);

// Handler of "/tool/ajaxlocalip". Blocks up to a second per candidate address.
void ajaxLocalIp(const net::Request& req, net::Response& res);

}  // namespace wm::files
