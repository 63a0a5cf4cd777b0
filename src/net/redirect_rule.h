// Redirect rules shared by the clients that follow redirects themselves:
// which answers redirect, and the credential rule (headers that carry
// credentials go on to the next hop only while it stays on the host they
// were meant for or a host below it). Pure functions; any thread.
#pragma once

#include <string_view>

namespace wm::net {

// True for the status codes whose Location a client follows: 301, 302, 303,
// 307 and 308.
constexpr bool IsRedirectStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// True when credentials meant for host `from` may be sent to host `to`: the
// same host, or a subdomain of it ("api.example.com" under "example.com").
// Hosts are compared as given (callers pass them lower-cased); an empty
// `from` admits only an empty `to`.
bool CredentialsMayFollow(std::string_view from, std::string_view to);

// True for the header names that carry credentials (Authorization,
// Www-Authenticate, Cookie, Cookie2), in any letter case.
bool IsCredentialHeader(std::string_view name);

}  // namespace wm::net
