// Who may reach what. The server listens on every interface so that the
// local network can fetch the shared folder; everything else reads or writes
// the user's workspace or reaches out from this machine. The rule is decided
// on the pattern that serves the request (the multiplexer hands it over), so
// no spelling of a path can reach one handler under another's rule:
//  - "/s/" and "/static/" (public files) are open to everyone;
//  - "/tool/supload" and "/tool/ajaxlocalip" are open to the local network,
//    but not to browser pages of another site: a request that carries
//    Sec-Fetch-Site other than "same-origin" or "none", or an Origin that is
//    not the one of the address it was sent to ("null" included), is refused;
//    a browser request (one with Origin or Sec-Fetch-Site) must also name the
//    machine by address or as localhost, which stops DNS rebinding. Plain
//    clients (no Origin, no Sec-Fetch-*) may upload from anywhere;
//  - everything else answers only to this machine: the peer must be a
//    loopback address, the Host (or the authority of an absolute-form
//    target) must be localhost, 127.0.0.1 or [::1], and the browser rule
//    above applies.
// Every answer outside "/s/" carries "X-Frame-Options: SAMEORIGIN" and
// "Content-Security-Policy: frame-ancestors 'self'", so no page of another
// origin (same-site included) can frame the tools.
// Refusals answer 403. Pure; any thread.
#pragma once

#include <string>

#include "net/http_types.h"

namespace wm::web {

// Returns true when the request is refused; `res` then holds the 403 reply.
// Otherwise it may have added the frame headers to `res`.
bool RefuseByAccessPolicy(const net::Request& req, const std::string& pattern, net::Response& res);

}  // namespace wm::web
