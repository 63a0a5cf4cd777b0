// The capture proxy: an HTTP forward proxy on port 9999 of all interfaces.
// `Pro` dispatch: a CONNECT request becomes a raw two-way tunnel (nothing of
// it is captured); every other request is captured (RequestMess), forwarded to
// the server named by its absolute-form target through the shared upstream
// pool, and its response is captured (ResponseMess) on the way back. Records
// go to the context's hub.
//
// Each client connection is one coroutine on a strand of the io_context;
// tunnels add two copying coroutines on the same strand. Clients that are
// not on loopback cannot reach loopback addresses through the proxy (403).
// An HTTP/1.0 client's keep-alive is confirmed or its connection closed
// after the answer. A request on a pooled connection that fails before any
// byte of an answer goes once more on a new connection. An answer that ends
// early is a 502 while the client has seen nothing of it; after that the
// client connection is closed. No exception leaves a task: each task entry
// ends its own task with a console line.
#pragma once

#include <boost/asio/io_context.hpp>

#include "base/result.h"
#include "net/listener.h"

namespace wm::capture {

class CaptureHub;
class UpstreamPool;

inline constexpr unsigned short kProxyPort = 9999;

// What every proxied exchange shares: where records go and where idle
// upstream connections wait. Both must outlive the served connections.
struct ProxyContext {
  CaptureHub& hub;
  UpstreamPool& upstreams;
};

// Serves the proxy on connections from `listener`, which must be bound; the
// connections run on the listener's io_context.
void ServeProxy(net::Listener& listener, ProxyContext ctx);

// Listens on `port` of all interfaces and starts serving on `ioc` with the
// process-wide hub and pool. Returns the listen error ("listen tcp :9999:
// bind: Address already in use").
base::Status ServeProxy(boost::asio::io_context& ioc, unsigned short port = kProxyPort);

// Start-up step: ServeProxy on 9999 on an io_context of the proxy's own, run
// by one thread; when the port cannot be served prints "代理启动：" and the
// error, and the rest of the program goes on without it.
void InitProxy();

// Stops the io_context that InitProxy started: the listener on 9999 and every
// proxied exchange stop being served. Any thread; harmless without InitProxy.
void StopProxy();

}  // namespace wm::capture
