// Mounts: what a subsystem is handed to declare itself to the page server.
// Each subsystem has one Mount(...) function that, given a Mounts and the
// services it uses, adds its routes, its WebSocket endpoints and its rows of
// the tool directory together. Used only during start-up, before serving.
#pragma once

#include <memory>
#include <string>

#include "net/mux.h"
#include "net/websocket.h"
#include "web/routes.h"

namespace wm::web {

class Mounts {
 public:
  Mounts(net::Mux& mux, ToolDirectory& directory) : mux_(mux), directory_(directory) {}

  // Routes `pattern` (exact, or a subtree when it ends with "/") to `fn`.
  void Route(const std::string& pattern, net::HandlerFn fn, net::RunOn run_on = net::RunOn::kWorkPool) {
    mux_.Handle(pattern, std::move(fn), run_on);
  }

  // The same with a first step on the I/O thread (see net::QuickFn); `fn`
  // runs on the work pool when `quick` leaves the request to it.
  void Route(const std::string& pattern, net::QuickFn quick, net::HandlerFn fn) {
    mux_.Handle(pattern, std::move(quick), std::move(fn), net::RunOn::kWorkPool);
  }

  void WebSocket(const std::string& pattern, std::shared_ptr<net::WebSocketEndpoint> endpoint) {
    mux_.HandleWebSocket(pattern, std::move(endpoint));
  }

  // A tool of the directory's local group: its row, and, unless the row is a
  // directory entry only (Type 1), its page routed at the row's Rk to H.
  void Tool(RouteConfig row, net::RunOn run_on = net::RunOn::kWorkPool) {
    if (row.Type != 1 && row.H) mux_.Handle(row.Rk, row.H, run_on);
    directory_.Add(kLocalToolsGroup, std::move(row));
  }

 private:
  net::Mux& mux_;
  ToolDirectory& directory_;
};

}  // namespace wm::web
