// Internal to the server: takes over an upgraded connection and runs the
// WebSocket endpoint on it until either side closes. Returns at once; the
// session keeps itself alive through its pending operations and callbacks,
// and closes its socket as soon as the connection has ended.
//
// Limits every endpoint gets: a message above kMaxMessageBytes is refused
// with a close frame carrying 1009; messages read but not yet handled are
// held up to about kInboxBytes, beyond which reading pauses until the
// endpoint has taken one.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <memory>

#include "base/work_pool.h"
#include "net/websocket.h"

namespace wm::net {

inline constexpr size_t kMaxMessageBytes = 4 << 20;
inline constexpr size_t kInboxBytes = 8 << 20;

// REQUIRES: `upgrade` is a WebSocket upgrade request read from `stream`, and
// nothing else uses `stream` any more. The endpoint's callbacks run on
// `pool`, which must outlive the session.
void StartWebSocket(boost::beast::tcp_stream stream,
                    boost::beast::http::request<boost::beast::http::empty_body> upgrade, Request request,
                    std::shared_ptr<WebSocketEndpoint> endpoint, base::WorkPool& pool);

}  // namespace wm::net
