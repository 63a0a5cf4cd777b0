// Internal to the server: takes over an upgraded connection and runs the
// WebSocket endpoint on it until either side closes. Returns at once; the
// session keeps itself alive through its pending operations.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <memory>

#include "net/websocket.h"

namespace wm::net {

void StartWebSocket(boost::beast::tcp_stream stream,
                    boost::beast::http::request<boost::beast::http::empty_body> upgrade, Request request,
                    std::shared_ptr<WebSocketEndpoint> endpoint);

}  // namespace wm::net
