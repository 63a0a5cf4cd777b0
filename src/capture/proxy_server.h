// The capture proxy: an HTTP forward proxy on port 9999 of all interfaces.
// `Pro` dispatch: a CONNECT request becomes a raw two-way tunnel (nothing of
// it is captured); every other request is captured (RequestMess), forwarded to
// the server named by its absolute-form target through the shared upstream
// pool, and its response is captured (ResponseMess) on the way back. Records
// go to the context's hub.
//
// Each client connection is one coroutine on one strand (a strand of its
// own, or an io_context that one thread runs); tunnels add two copying
// coroutines on the same strand, which splice the
// bytes from socket to socket; each tunnel is reported to the hub when it
// opens and when it ends (TunnelRecord).
//
// With HTTPS inspection on (inspection.h), a CONNECT is answered by the
// proxy itself: the client's TLS ends here with a certificate for the named
// host, each request inside is captured as "https://host" and forwarded to
// that host over verified TLS (a server that fails verification gets the
// client a 502, and the record says why); absolute "https://" targets are
// forwarded over TLS too. Off, these are a raw tunnel and a 502. Clients that are
// not on loopback cannot reach loopback addresses through the proxy (403).
// An HTTP/1.0 client's keep-alive is confirmed or its connection closed
// after the answer. A request on a pooled connection that fails before any
// byte of an answer goes once more on a new connection. An answer that ends
// early is a 502 while the client has seen nothing of it; after that the
// client connection is closed. No exception leaves a task: each task entry
// ends its own task with a console line.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <vector>

#include "base/result.h"
#include "net/listener.h"

namespace wm::capture {

class CaptureHub;
class UpstreamPool;
class Inspection;

inline constexpr unsigned short kProxyPort = 9999;
inline constexpr unsigned kMaxProxyThreads = 8;

// What every proxied exchange shares: where records go, where idle
// upstream connections wait, and the HTTPS inspection switch. All must
// outlive the served connections.
struct ProxyContext {
  CaptureHub& hub;
  UpstreamPool& upstreams;
  Inspection& inspection;
};

// Serves the proxy on connections from `listener`, which must be bound. Each
// connection runs wholly on one of `spread` (taken in turn), or on the
// listener's io_context when `spread` is empty. REQUIRES: the executors'
// contexts outlive the connections.
void ServeProxy(net::Listener& listener, ProxyContext ctx, std::vector<boost::asio::any_io_executor> spread = {});

// The program's proxy: io_contexts of its own, one per core (at most
// kMaxProxyThreads), each run by one thread of its own. A client connection
// (with its exchanges and tunnels) stays on one of them, so an exchange never
// hands work between threads; connections are dealt to them in turn.
class CaptureProxy {
 public:
  explicit CaptureProxy(ProxyContext ctx) : ctx_(ctx) {}
  CaptureProxy(const CaptureProxy&) = delete;
  CaptureProxy& operator=(const CaptureProxy&) = delete;

  // Start-up step: listens on `port` of all interfaces and starts the
  // thread. When the port cannot be served, prints "代理启动：" and the error
  // ("listen tcp :9999: bind: Address already in use"), and the rest of the
  // program goes on without the proxy. Called once.
  void InitProxy(unsigned short port = kProxyPort);

  // Stops serving: the listener and every proxied exchange. Any thread;
  // harmless before InitProxy. The threads end; the object may not be
  // destroyed while detached work of its threads could still run, so the
  // program keeps it for its whole life.
  void StopProxy() {
    ioc_.stop();
    for (auto& w : workers_) w->stop();
  }

 private:
  ProxyContext ctx_;
  boost::asio::io_context ioc_{1};  // the accept loop, and connections of its own
  std::vector<std::unique_ptr<boost::asio::io_context>> workers_;
  std::unique_ptr<net::Listener> listener_;
};

}  // namespace wm::capture
