// Who may reach what. The server listens on every interface so that the
// local network can fetch the shared folder; everything else reads or writes
// the user's workspace or reaches out from this machine, so:
//  - a client that is not on this machine may reach only the shared folder
//    ("/s", "/s/..."), shared-folder uploads, "/static/..." and the LAN
//    address endpoint; anything else answers 403;
//  - for every other path, a browser request that says it comes from another
//    site (Sec-Fetch-Site: cross-site, or an Origin whose host and port differ
//    from Host) is refused, and so is a Host header that does not name this
//    machine (localhost, 127.0.0.1, [::1], any port), which stops DNS rebinding.
// Pure; any thread.
#pragma once

#include "net/http_types.h"

namespace wm::web {

// Returns true when the request is refused; `res` then holds the 403 reply.
bool RefuseByAccessPolicy(const net::Request& req, net::Response& res);

}  // namespace wm::web
