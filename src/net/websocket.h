// WebSocket endpoints. The server upgrades a request whose path is registered
// with Mux::HandleWebSocket after the endpoint's origin check passes; the
// endpoint then receives text messages one at a time on the work pool (so it
// may block), each once and in the order they arrived, and sends through
// WebSocketConnection::Send, which any thread may call: writes are queued and
// go out one at a time, in order. An exception that escapes a callback is
// reported on the console and closes that connection; it never reaches the
// threads that run the server.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "net/http_types.h"

namespace wm::net {

// One open WebSocket. Shared by the server and the endpoint; outlives the
// socket (Send after close does nothing and returns false).
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // Queues a text message. Returns false when the connection is already closed
  // or the write queue is over its bound (a peer that stopped reading).
  virtual bool Send(std::string text) = 0;
  // Starts a normal close; reading stops and OnClose follows.
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // The request that was upgraded.
  virtual const Request& UpgradeRequest() const = 0;
};

// Origin rule shared by the tool endpoints: no Origin header, or an Origin URL
// whose host (with port) equals the Host header, ASCII case ignored.
bool SameOriginOrNone(const Request& req);

class WebSocketEndpoint {
 public:
  virtual ~WebSocketEndpoint() = default;
  // Decides whether an upgrade is accepted; refused upgrades answer 403.
  virtual bool CheckOrigin(const Request& req) { return SameOriginOrNone(req); }
  // Called once after the handshake, on the work pool.
  virtual void OnOpen(const std::shared_ptr<WebSocketConnection>&) {}
  // Called for each text (or binary) message, on the work pool, one at a
  // time and in order. Reading goes on meanwhile, so IsOpen() turns false as
  // soon as the peer closes, even while this runs; messages that were still
  // waiting when the connection closed are dropped.
  virtual void OnMessage(const std::shared_ptr<WebSocketConnection>& conn, std::string text) = 0;
  // Called once when the connection has ended, on the work pool, after the
  // last OnMessage has returned.
  virtual void OnClose(const std::shared_ptr<WebSocketConnection>&) {}
};

// Convenience endpoint built from functions.
class FunctionWebSocketEndpoint : public WebSocketEndpoint {
 public:
  using MessageFn = std::function<void(const std::shared_ptr<WebSocketConnection>&, std::string)>;
  using ConnFn = std::function<void(const std::shared_ptr<WebSocketConnection>&)>;
  explicit FunctionWebSocketEndpoint(MessageFn on_message, ConnFn on_open = nullptr,
                                     ConnFn on_close = nullptr)
      : on_message_(std::move(on_message)), on_open_(std::move(on_open)), on_close_(std::move(on_close)) {}
  void OnOpen(const std::shared_ptr<WebSocketConnection>& c) override {
    if (on_open_) on_open_(c);
  }
  void OnMessage(const std::shared_ptr<WebSocketConnection>& c, std::string text) override {
    on_message_(c, std::move(text));
  }
  void OnClose(const std::shared_ptr<WebSocketConnection>& c) override {
    if (on_close_) on_close_(c);
  }

 private:
  MessageFn on_message_;
  ConnFn on_open_;
  ConnFn on_close_;
};

}  // namespace wm::net
