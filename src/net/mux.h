// Mux: the request multiplexer. Patterns without a final "/" match one path
// exactly; patterns with a final "/" match every path below them, and the
// longest matching pattern wins. A path that is not clean ("." or ".."
// elements, repeated slashes) is redirected to its clean form, and the root
// of a subtree pattern without its slash ("/s") to the slash form ("/s/"),
// both with 301 and a percent-encoded Location. No pattern filters by method.
// Every handler is guarded by RefuseLargeForms: an oversized URL-encoded body
// is answered 413 before it runs.
//
// The mux also refuses what it cannot route: CONNECT (405), a path that
// decodes to a control character (400), a target that is neither a path nor
// an absolute URL (400); "OPTIONS *" is answered 200. The guard is handed the
// pattern that finally serves the request (after any redirect), so access
// rules and routing decide on the same path.
//
// Built once during start-up, then read-only: Resolve() and Guarded() may be
// called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "net/http_types.h"

namespace wm::net {

class WebSocketEndpoint;

// Where a handler runs: handlers that may block (outgoing HTTP, disk writes,
// fsync, waiting on locks held across I/O) run on the shared work pool;
// handlers that only compute or read memory run on the connection's I/O thread.
enum class RunOn { kIoThread, kWorkPool };

struct Route {
  HandlerFn fn;
  RunOn run_on = RunOn::kWorkPool;
  std::shared_ptr<WebSocketEndpoint> websocket;  // set for WebSocket endpoints
  QuickFn quick;                                 // optional, see QuickFn
};

// A check that runs before routing, given the pattern that will serve the
// request ("" when none does). Returns true when it has answered the request
// itself (for example refused it), false to let routing go on; it may add
// headers to `res` that the handler's answer then carries.
using Guard = std::function<bool(const Request&, const std::string& pattern, Response&)>;

class Mux {
 public:
  Mux() = default;
  Mux(const Mux&) = delete;
  Mux& operator=(const Mux&) = delete;

  void Handle(const std::string& pattern, HandlerFn fn, RunOn run_on = RunOn::kWorkPool);
  // As above, with a first step `quick` on the I/O thread (see QuickFn).
  void Handle(const std::string& pattern, QuickFn quick, HandlerFn fn, RunOn run_on);
  void HandleWebSocket(const std::string& pattern, std::shared_ptr<WebSocketEndpoint> endpoint);
  void SetGuard(Guard guard) { guard_ = std::move(guard); }

  struct Match {
    const Route* route = nullptr;  // null when redirect or status is set, or nothing matches
    std::string redirect;          // Location for a 301: percent-encoded path and the query
    unsigned status = 0;           // set when the mux answers itself: 400, 405, or 200 for "OPTIONS *"
    std::string pattern;           // the pattern that serves the path (after the redirect), or ""
  };
  // Finds the route for a request, the redirect it needs, or the status the
  // mux answers it with.
  Match Resolve(const Request& req) const;

  // Answers what the mux refuses itself, then runs the guard on the pattern
  // Resolve() finds. Returns true when `res` holds the whole answer.
  bool Guarded(const Request& req, Response& res) const;
  // The same for a request already resolved to `m`.
  bool Guarded(const Request& req, const Match& m, Response& res) const;

  size_t PatternCount() const { return routes_.size(); }

 private:
  // The pattern serving `path` (exact, else longest subtree), or null.
  const std::pair<const std::string, Route>* lookup(std::string_view path) const;
  // True when `path` + "/" is a pattern.
  bool hasSlashForm(std::string_view path) const;

  std::map<std::string, Route, std::less<>> routes_;
  Guard guard_;
};

// Fills req.path (percent-decoded) and req.raw_query from req.method and
// req.target: an origin-form target ("/a%20b?q"), an absolute URL
// ("http://host/p?q", path "/" when it has none), "*" (path "*") or, for
// CONNECT, the authority as given. Returns false for a target that is none of
// these or holds a malformed percent escape.
bool ParseTarget(Request& req);

// Percent-encodes a decoded path for use in a Location header or a link:
// every byte but letters, digits, "/" and -._~!$&'()*+,;=:@ is escaped, so
// the result holds no control character, space, "%", "?", "#" or "\".
std::string EscapePath(std::string_view path);

// True when `path` holds a byte below 0x20 or DEL.
bool HasControl(std::string_view path);

// Returns a handler that removes `prefix` from the request path before calling
// `inner`; a path without the prefix answers 404. An empty prefix returns
// `inner` itself.
HandlerFn StripPrefix(const std::string& prefix, HandlerFn inner);

// Writes a 301/302 redirect to `location` the way browsers expect it. Control
// characters and spaces in `location` are percent-encoded.
void Redirect(const Request& req, Response& res, const std::string& location, unsigned status);

}  // namespace wm::net
