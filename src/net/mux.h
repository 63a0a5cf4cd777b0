// Mux: the request multiplexer. Patterns without a final "/" match one path
// exactly; patterns with a final "/" match every path below them, and the
// longest matching pattern wins. A path that is not clean ("." or ".."
// elements, repeated slashes) is redirected to its clean form, and the root
// of a subtree pattern without its slash ("/s") to the slash form ("/s/"),
// both with 301. No pattern filters by method. Every handler is guarded by
// RefuseLargeForms: an oversized URL-encoded body is answered 413 before it runs.
//
// Built once during start-up, then read-only: Resolve() may be called from
// any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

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
};

// A check that runs before routing. Returns true when it has answered the
// request itself (for example refused it), false to let routing go on.
using Guard = std::function<bool(const Request&, Response&)>;

class Mux {
 public:
  void Handle(const std::string& pattern, HandlerFn fn, RunOn run_on = RunOn::kWorkPool);
  void HandleWebSocket(const std::string& pattern, std::shared_ptr<WebSocketEndpoint> endpoint);
  void SetGuard(Guard guard) { guard_ = std::move(guard); }

  struct Match {
    const Route* route = nullptr;  // null when redirect is set
    std::string redirect;          // Location for a 301, already with the query
  };
  // Finds the route for a request, or the redirect it needs.
  Match Resolve(const Request& req) const;

  // Runs the guard; true when it answered.
  bool Guarded(const Request& req, Response& res) const { return guard_ && guard_(req, res); }

  size_t PatternCount() const { return routes_.size(); }

 private:
  std::map<std::string, Route> routes_;
  Guard guard_;
};

// Returns a handler that removes `prefix` from the request path before calling
// `inner`; a path without the prefix answers 404. An empty prefix returns
// `inner` itself.
HandlerFn StripPrefix(const std::string& prefix, HandlerFn inner);

// Writes a 301/302 redirect to `location` the way browsers expect it.
void Redirect(const Request& req, Response& res, const std::string& location, unsigned status);

}  // namespace wm::net
