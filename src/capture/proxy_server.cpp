#include "capture/proxy_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/ascii.h"
#include "base/task_guard.h"
#include "capture/capture_hub.h"
#include "capture/inspection.h"
#include "capture/proxy_wire.h"
#include "capture/records.h"
#include "capture/tunnel_relay.h"
#include "capture/upstream_pool.h"
#include "net/listener.h"
#include "net/timed_socket.h"

namespace wm::capture {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

namespace {

// Plain client and server connections keep their idle deadlines by time
// stamp (see timed_socket.h); TLS ones keep Beast's timer per operation.
using PlainStream = net::TimedSocket;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
template <class S>
constexpr bool kIsTls = std::is_same_v<S, TlsStream>;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kPiece = 32 << 10;
// Room a read buffer starts with: a read takes at most what the buffer has
// room for, so an empty one would read a small answer 512 bytes at a time.
constexpr size_t kReadRoom = 16 << 10;
constexpr auto kClientIdle = std::chrono::seconds(60);
constexpr auto kUpstreamIdle = std::chrono::seconds(120);
constexpr auto kTunnelDial = std::chrono::seconds(10);
constexpr auto kUpstreamDial = std::chrono::seconds(30);
constexpr auto kHandshake = std::chrono::seconds(10);

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

template <class S>
void expire(S& stream, std::chrono::seconds limit) {
  beast::get_lowest_layer(stream).expires_after(limit);
}

// The error of an operation on `stream` as the code below reads it: a plain
// connection that its deadline closed says beast::error::timeout, as a TLS
// one's timer does.
template <class S>
beast::error_code settled(S& stream, const beast::error_code& ec) {
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(beast::get_lowest_layer(stream))>, net::TimedSocket>) {
    return beast::get_lowest_layer(stream).Settled(ec);
  } else {
    return ec;
  }
}

// Loopback or unspecified ("0.0.0.0" and "::" reach this machine too).
bool isLocal(const asio::ip::address& a) {
  const auto u = net::Unmapped(a);
  return u.is_loopback() || u.is_unspecified();
}

beast::flat_buffer roomyBuffer() {
  beast::flat_buffer b;
  b.reserve(kReadRoom);
  return b;
}

std::string sv(beast::string_view s) { return std::string(s.data(), s.size()); }

void stderrLine(const std::string& text) { std::fprintf(stderr, "http: proxy error: %s\n", text.c_str()); }

// One client connection, plain or (inside an inspected CONNECT) TLS. Lives
// in the frame of the coroutine that serves it.
template <class ClientStream>
struct Session {
  template <class... Args>
  Session(ProxyContext context, Args&&... args) : ctx(context), client(std::forward<Args>(args)...) {}
  ProxyContext ctx;
  tcp::endpoint peer;
  bool loopback_peer = false;
  ClientStream client;
  beast::flat_buffer buf = roomyBuffer();
  std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(kPiece);
  // Inside an inspected CONNECT: the server every request goes to.
  std::string tls_host;
  std::string tls_port;
};

template <class S>
asio::awaitable<bool> writeText(S& stream, std::string text) {
  expire(stream, kClientIdle);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), kTuple);
  (void)n;
  co_return !ec;
}

// Reads the next piece of a message body into `data`; returns the error and
// the number of bytes read. A piece the buffer already holds is taken from
// it without a pass through the event loop.
template <class Stream, class Parser>
asio::awaitable<std::pair<beast::error_code, size_t>> readPiece(Stream& stream, beast::flat_buffer& buf, Parser& p,
                                                                char* data, std::chrono::seconds idle) {
  p.get().body().data = data;
  p.get().body().size = kPiece;
  beast::error_code parsed_ec;
  const bool from_buffer = ParseBuffered(buf, p, parsed_ec);
  if (from_buffer) {
    co_return std::pair{parsed_ec, kPiece - p.get().body().size};
  }
  expire(stream, idle);
  auto [read_ec, n] = co_await http::async_read(stream, buf, p, kTuple);
  (void)n;
  beast::error_code ec = read_ec == http::error::need_buffer ? beast::error_code() : settled(stream, read_ec);
  co_return std::pair{ec, kPiece - p.get().body().size};
}

// Writes what the serializer has, with body bytes [data, data+size).
template <class Stream, class Serializer, class Message>
asio::awaitable<beast::error_code> writePiece(Stream& stream, Serializer& sr, Message& m, char* data, size_t size,
                                              bool more, std::chrono::seconds idle) {
  m.body().data = size ? data : nullptr;
  m.body().size = size;
  m.body().more = more;
  expire(stream, idle);
  auto [ec, n] = co_await http::async_write(stream, sr, kTuple);
  (void)n;
  if (ec == http::error::need_buffer) co_return beast::error_code();
  co_return settled(stream, ec);
}

struct Dialed {
  std::optional<tcp::socket> sock;
  tcp::endpoint remote;  // where sock is connected
  std::string error;
  bool forbidden = false;
};

// Resolves host and connects within `limit`; local addresses are skipped
// when `refuse_local` (forbidden is set when nothing else is left).
asio::awaitable<Dialed> dial(const std::string& host, const std::string& port, std::chrono::seconds limit,
                             bool refuse_local) {
  Dialed out;
  auto ex = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> eps;
  beast::error_code literal_ec;
  const auto literal = asio::ip::make_address(host, literal_ec);
  unsigned port_number = 0;
  const auto [end, pec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
  if (!literal_ec && pec == std::errc() && end == port.data() + port.size() && port_number <= 65535) {
    // An address literal needs no lookup (the resolver's thread round trip
    // is most of the cost of a short exchange).
    if (!(refuse_local && isLocal(literal))) eps.emplace_back(literal, static_cast<unsigned short>(port_number));
  } else {
    tcp::resolver resolver(ex);
    auto [rec, results] = co_await resolver.async_resolve(host, port, kTuple);
    if (rec) {
      out.error = "dial tcp: lookup " + host + ": " + rec.message();
      co_return out;
    }
    for (const auto& r : results) {
      if (refuse_local && isLocal(r.endpoint().address())) continue;
      eps.push_back(r.endpoint());
    }
  }
  if (eps.empty()) {
    out.forbidden = true;
    co_return out;
  }
  beast::tcp_stream stream(ex);
  stream.expires_after(limit);
  auto [cec, ep] = co_await stream.async_connect(eps, kTuple);
  const std::string where = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  if (cec == beast::error::timeout) {
    out.error = "dial tcp " + where + ": i/o timeout";
  } else if (cec) {
    out.error = "dial tcp " + where + ": connect: " + cec.message();
  } else {
    stream.expires_never();
    beast::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
    out.sock.emplace(stream.release_socket());
    out.remote = ep;
  }
  co_return out;
}

// Task entry: no exception of a session, tunnel or the accept loop leaves
// it; it ends that task with one console line.
asio::awaitable<void> guarded(const char* what, asio::awaitable<void> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "proxy %s: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "proxy %s: unknown exception\n", what);
  }
}

// One raw tunnel: the two sockets and what is reported of it when it ends.
// Shared by its two copying coroutines, which run on one strand.
struct Tunnel {
  Tunnel(tcp::socket c, tcp::socket s) : client(std::move(c)), server(std::move(s)) {}
  tcp::socket client;
  tcp::socket server;
  TunnelRecord record;
  Clock::time_point began = Clock::now();
  int running = 2;
};

// Copies one direction of `t` until it ends, then closes both sockets; the
// first direction to end says how the tunnel ended, the last one reports it.
asio::awaitable<void> transfer(std::shared_ptr<Tunnel> t, CaptureHub& hub, bool forward) {
  tcp::socket& from = forward ? t->client : t->server;
  tcp::socket& to = forward ? t->server : t->client;
  const RelayEnd end = co_await RelayBytes(from, to, forward ? t->record.up_bytes : t->record.down_bytes);
  if (t->record.end.empty()) {
    t->record.end = end.eof ? (forward ? "client" : "server") : end.error;
  }
  beast::error_code ignored;
  from.close(ignored);
  to.close(ignored);
  if (--t->running == 0) {
    t->record.open = false;
    t->record.duration_ms = msSince(t->began);
    hub.Push(t->record);
  }
}

// Reports a CONNECT that never became a tunnel.
template <class S>
void pushFailedTunnel(Session<S>& s, const std::string& host, const std::string& port, std::string why) {
  TunnelRecord r;
  r.Id = s.ctx.hub.NextTunnelId();
  r.host = host;
  r.port = port;
  r.start_ms = WallClockMs();
  r.open = false;
  r.end = std::move(why);
  s.ctx.hub.Push(std::move(r));
}

asio::awaitable<void> serveInspected(Session<PlainStream>& s, std::string host, std::string port);

// CONNECT: dial the authority, answer 200 and tunnel both ways (or, with
// inspection on, read the TLS inside).
asio::awaitable<void> tunnel(Session<PlainStream>& s, RequestParser& p) {
  const std::string target = sv(p.get().target());
  auto authority = boost::urls::parse_authority(target);
  std::string host, port;
  if (!authority.has_error() && authority->has_port() && !authority->port().empty()) {
    host = std::string(authority->host_address());
    port = std::string(authority->port());
  }
  if (host.empty()) {
    co_await writeText(s.client, PlainReply(503, "Service Unavailable",
                                            "dial tcp " + target + ": address " + target + ": missing port in address\n",
                                            p.get().version(), false));
    co_return;
  }
  const bool inspect = s.ctx.inspection.On();
  if (inspect && !LocalCa::UsableHost(host)) {
    co_await writeText(s.client, PlainReply(400, "Bad Request", "400 Bad Request", p.get().version(), false));
    co_return;
  }
  Dialed d = co_await dial(host, port, kTunnelDial, !s.loopback_peer);
  if (d.forbidden) {
    co_await writeText(s.client, PlainReply(403, "Forbidden", "Forbidden\n", p.get().version(), false));
    co_return;
  }
  if (!d.sock) {
    pushFailedTunnel(s, host, port, d.error);
    co_await writeText(s.client, PlainReply(503, "Service Unavailable", d.error + "\n", p.get().version(), false));
    co_return;
  }
  if (inspect) {
    // The dialled connection only proved the server is there; each request
    // inside gets a verified TLS connection of its own.
    beast::error_code ignored;
    d.sock->close(ignored);
    co_await serveInspected(s, host, port);
    co_return;
  }
  if (!co_await writeText(s.client, "HTTP/1.1 200 OK\r\n\r\n")) co_return;
  s.client.expires_never();
  auto t = std::make_shared<Tunnel>(s.client.release_socket(), std::move(*d.sock));
  t->record.Id = s.ctx.hub.NextTunnelId();
  t->record.host = host;
  t->record.port = port;
  t->record.start_ms = WallClockMs();
  s.ctx.hub.Push(t->record);
  // Bytes the client sent after its request head belong to the tunnel.
  if (s.buf.size() > 0) {
    auto [ec, n] = co_await asio::async_write(t->server, s.buf.data(), kTuple);
    t->record.up_bytes += n;
    if (ec) {
      t->record.end = ec.message();
      beast::error_code ignored;
      t->client.close(ignored);
      t->server.close(ignored);
    }
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, guarded("tunnel", transfer(t, s.ctx.hub, true)), asio::detached);
  asio::co_spawn(ex, guarded("tunnel", transfer(t, s.ctx.hub, false)), asio::detached);
}

// True when an idle upstream connection failed in a way that says the
// server had closed it before our request: nothing of an answer arrived.
bool closedBeforeAnswer(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

// One forwarded request: its capture record and what every step of the
// exchange needs to know of it. Lives in forward's frame.
struct Exchange {
  explicit Exchange(RequestParser& parser) : p(parser) {}
  RequestParser& p;
  RequestMess rec;
  bool parsed = false;  // the head gave a record with a usable URL
  bool pushed = false;  // rec has gone to the hub
  bool client_keep_alive = false;
  unsigned client_version = 11;
  bool head_request = false;
  std::string host_header;    // Host as the client sent it, or the URL's host
  std::string origin_target;  // the target in origin form
  std::string body;           // the body read before going upstream
  bool whole_body = false;    // `body` is all of it
  Clock::time_point began = Clock::now();
  ExchangeFacts facts;
};

// How an exchange ended without an answer to relay: a reply of the proxy's
// own (403 or 502, `error` printed when set), or with status 0 the client
// went away and nothing is answered.
struct Failure {
  unsigned status = 502;
  std::string error;
};

// The upstream side of an exchange. `answer` holds the parsed answer head
// once the exchange succeeded.
template <class UpStream>
struct Upstream {
  std::optional<UpStream> stream;
  tcp::endpoint remote;  // the server's address
  beast::flat_buffer buf = roomyBuffer();
  std::optional<ResponseParser> answer;
};

// Pushes the request record unless it went already. Only its number and
// URL are read afterwards, so the texts move to the hub.
template <class S>
void pushRequest(Session<S>& s, Exchange& x) {
  if (x.pushed) return;
  x.pushed = true;
  RequestMess rec;
  rec.Uid = x.rec.Uid;
  rec.Url = x.rec.Url;
  rec.Header = std::move(x.rec.Header);
  rec.Param = std::move(x.rec.Param);
  rec.Method = std::move(x.rec.Method);
  rec.Ip = std::move(x.rec.Ip);
  s.ctx.hub.Push(std::move(rec));
}

// Writes a reply of the proxy's own. The connection stays open when the
// client wants it and its request has been read whole; returns whether it
// does.
template <class S>
asio::awaitable<bool> replyOwn(Session<S>& s, Exchange& x, unsigned status, std::string_view reason,
                               std::string_view text) {
  const bool again = x.whole_body && x.client_keep_alive && x.p.is_done();
  co_return co_await writeText(s.client, PlainReply(status, reason, text, x.client_version, again)) && again;
}

// Reports why an exchange has no answer: the request record, then its facts.
template <class S>
void pushFailureFacts(Session<S>& s, Exchange& x, std::string why) {
  pushRequest(s, x);
  x.facts.Uid = x.rec.Uid;
  x.facts.total_ms = msSince(x.began);
  x.facts.error = std::move(why);
  s.ctx.hub.Push(x.facts);
}

// Ends an exchange that has no answer to relay (see Failure), after pushing
// the request record and its facts. Returns whether the client connection may go on.
template <class S>
asio::awaitable<bool> answerFailure(Session<S>& s, Exchange& x, const Failure& failure) {
  pushFailureFacts(s, x, failure.status == 0   ? "client closed the connection"
                         : failure.status == 403 ? "forbidden: loopback address"
                                                 : failure.error);
  if (!failure.error.empty()) stderrLine(failure.error);
  if (failure.status == 0) co_return false;
  if (failure.status == 403) co_return co_await replyOwn(s, x, 403, "Forbidden", "Forbidden\n");
  // An inspected exchange tells the browser why (a certificate the proxy
  // refused, say); a plain one answers as it always has.
  const std::string why = x.rec.Url.scheme == "https" ? failure.error + "\n" : "";
  co_return co_await replyOwn(s, x, 502, "Bad Gateway", why);
}

// Fills the request record from the head and reads the body up to the
// capture limit (answering "100 Continue" first when the client waits for
// it). Inside an inspected CONNECT the record's URL is "https://" and the
// tunnel's server, whatever the target names. Returns false when the client
// connection failed; a record of what arrived has then been pushed when the
// body was cut short.
template <class S>
asio::awaitable<bool> captureRequest(Session<S>& s, Exchange& x) {
  auto& msg = x.p.get();
  x.facts.start_ms = WallClockMs();
  x.client_keep_alive = msg.keep_alive();
  x.client_version = msg.version() == 10 ? 10 : 11;
  x.head_request = msg.method() == http::verb::head;
  x.rec.Uid = NextUid();
  x.parsed = FillRequestHead(x.rec, msg);
  if (!s.tls_host.empty()) {
    const bool v6 = s.tls_host.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + s.tls_host + "]" : s.tls_host;
    x.rec.Url.scheme = "https";
    x.rec.Url.host = s.tls_port == "443" ? host : host + ":" + s.tls_port;
    x.parsed = true;
  }
  x.origin_target = OriginTarget(x.rec.Url);
  x.host_header = sv(msg[http::field::host]);
  if (x.host_header.empty()) x.host_header = x.rec.Url.host;

  if (msg[http::field::expect] == "100-continue") {
    msg.erase(http::field::expect);
    if (!x.p.is_done() && !co_await writeText(s.client, "HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
  }
  while (!x.p.is_done() && x.body.size() < kCaptureBodyLimit) {
    auto [ec, n] = co_await readPiece(s.client, s.buf, x.p, s.piece.get(), kClientIdle);
    if (ec) {
      x.rec.Param = std::move(x.body);
      s.ctx.hub.Push(std::move(x.rec));
      co_return false;
    }
    x.body.append(s.piece.get(), n);
  }
  x.facts.request_bytes = x.body.size();
  x.rec.Param = x.body.substr(0, kCaptureBodyLimit);
  x.whole_body = x.p.is_done();
  co_return true;
}

// A connection for one attempt: `stream` when there is one (`reused` when
// it came from the pool); otherwise `fatal` says how the exchange ends, or,
// when that is empty too, `error` says why this attempt failed.
template <class UpStream>
struct Opened {
  std::optional<UpStream> stream;
  tcp::endpoint remote;  // the server's address
  bool reused = false;
  std::optional<Failure> fatal;
  std::string error;
};

// Records the server's address and pushes the request record; false with
// `o.fatal` set when a client not on loopback reached a loopback server.
template <class S>
bool admitRemote(Session<S>& s, Exchange& x, const tcp::socket& sock, tcp::endpoint& remote, bool refuse_local,
                 bool via_proxy, std::optional<Failure>& fatal, std::string& error) {
  if (remote.port() == 0) {
    beast::error_code ec;
    remote = sock.remote_endpoint(ec);
    if (ec) {
      error = ec.message();
      return false;
    }
  }
  if (refuse_local && isLocal(remote.address())) {
    fatal = Failure{403, ""};
    return false;
  }
  x.rec.Ip = via_proxy ? "" : net::FormatEndpoint(remote);
  pushRequest(s, x);
  return true;
}

// Opens the plain upstream connection for one attempt: an idle pooled one
// to `key` when `may_reuse` and the pool has one, otherwise a new one. A
// client not on loopback is refused loopback servers unless the route goes
// through a proxy. Records the server's address and pushes the request
// record.
template <class S>
asio::awaitable<Opened<PlainStream>> openPlain(Session<S>& s, Exchange& x, const UpstreamRoute& route,
                                               const std::string& key, bool may_reuse) {
  Opened<PlainStream> o;
  const bool refuse_local = !s.loopback_peer && !route.via_proxy;
  const auto ex = co_await asio::this_coro::executor;
  std::optional<tcp::socket> sock;
  if (may_reuse) sock = s.ctx.upstreams.Take(key, ex, &o.remote);
  o.reused = sock.has_value();
  if (!sock) {
    Dialed d = co_await dial(route.host, route.port, kUpstreamDial, refuse_local);
    if (d.forbidden) o.fatal = Failure{403, ""};
    if (!d.sock && !d.forbidden) o.fatal = Failure{502, d.error};
    if (o.fatal) co_return o;
    sock = std::move(d.sock);
    o.remote = d.remote;
  }
  if (!admitRemote(s, x, *sock, o.remote, refuse_local, route.via_proxy, o.fatal, o.error)) {
    if (o.fatal) s.ctx.upstreams.Put(key, std::move(*sock), o.remote);
    co_return o;
  }
  o.stream.emplace(std::move(*sock));
  co_return o;
}

// Why a TLS handshake with a server failed: the certificate check's verdict
// when that is what failed, else the handshake error.
std::string tlsFailure(TlsStream& stream, const beast::error_code& ec) {
  const long verdict = SSL_get_verify_result(stream.native_handle());
  if (verdict != X509_V_OK) {
    return std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verdict);
  }
  return ec == beast::error::timeout ? "tls: handshake timeout" : "tls: " + ec.message();
}

// Opens a TLS connection to the server `host`:`port` (never pooled, never
// through the environment's proxy) and verifies its certificate chain and
// name; a server that fails verification ends the exchange with a 502 whose
// reason goes into the record.
template <class S>
asio::awaitable<Opened<TlsStream>> openTls(Session<S>& s, Exchange& x, const std::string& host,
                                           const std::string& port) {
  Opened<TlsStream> o;
  const bool refuse_local = !s.loopback_peer;
  Dialed d = co_await dial(host, port, kUpstreamDial, refuse_local);
  if (d.forbidden) o.fatal = Failure{403, ""};
  if (!d.sock && !d.forbidden) o.fatal = Failure{502, d.error};
  if (o.fatal) co_return o;
  o.remote = d.remote;
  if (!admitRemote(s, x, *d.sock, o.remote, refuse_local, false, o.fatal, o.error)) co_return o;
  TlsStream tls(beast::tcp_stream(std::move(*d.sock)), s.ctx.inspection.ClientContext());
  SSL* ssl = tls.native_handle();
  beast::error_code literal_ec;
  asio::ip::make_address(host, literal_ec);
  if (literal_ec) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  }
  expire(tls, kHandshake);
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, kTuple);
  if (ec) {
    o.fatal = Failure{502, tlsFailure(tls, ec)};
    co_return o;
  }
  o.stream.emplace(std::move(tls));
  co_return o;
}

// Writes the request upstream: the head and the body read so far, then the
// rest of the body as the client sends it. Returns the upstream's write
// error, or with `client_gone` set when the client failed mid-body.
struct Sent {
  beast::error_code ec;
  bool client_gone = false;
};
template <class S, class UpStream>
asio::awaitable<Sent> sendRequest(Session<S>& s, Exchange& x, UpStream& up) {
  auto& msg = x.p.get();
  http::request_serializer<http::buffer_body> sr(msg);
  Sent out;
  out.ec = co_await writePiece(up, sr, msg, x.body.data(), x.body.size(), !x.p.is_done(), kUpstreamIdle);
  while (!out.ec && !sr.is_done()) {
    auto [ec, n] = co_await readPiece(s.client, s.buf, x.p, s.piece.get(), kClientIdle);
    if (ec) {
      out.client_gone = true;
      co_return out;
    }
    x.facts.request_bytes += n;
    out.ec = co_await writePiece(up, sr, msg, s.piece.get(), n, !x.p.is_done(), kUpstreamIdle);
  }
  co_return out;
}

// Reads the answer head into up.answer, past any interim 1xx answers (at
// most 8). Returns the read error; `answered` tells whether any byte of an
// answer arrived.
template <class UpStream>
asio::awaitable<beast::error_code> readAnswerHead(Exchange& x, Upstream<UpStream>& up, bool& answered) {
  beast::error_code ec;
  for (int interim = 0; interim < 8; ++interim) {
    up.answer.emplace();
    if (x.head_request) up.answer->skip(true);
    expire(*up.stream, kUpstreamIdle);
    auto [hec, hn] = co_await http::async_read_header(*up.stream, up.buf, *up.answer, kTuple);
    (void)hn;
    ec = settled(*up.stream, hec);
    answered = answered || up.answer->got_some();
    if (ec) break;
    const unsigned status = up.answer->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }
  co_return ec;
}

// Where an exchange goes: the route of a plain one (pooled connections under
// `key`), or the server of a TLS one.
struct Destination {
  UpstreamRoute route;
  std::string key;
  std::string tls_host;
  std::string tls_port;
};

// Opens the connection for one attempt of an exchange with `to`.
template <class UpStream, class S>
asio::awaitable<Opened<UpStream>> openUpstream(Session<S>& s, Exchange& x, const Destination& to, bool may_reuse) {
  if constexpr (kIsTls<UpStream>) {
    co_return co_await openTls(s, x, to.tls_host, to.tls_port);
  } else {
    co_return co_await openPlain(s, x, to.route, to.key, may_reuse);
  }
}

// Sends the request and reads the answer head. For plain servers an idle
// pooled connection is tried first; when it fails before any byte of an
// answer (the server had closed it) and the request is held whole, the
// request goes once more on a newly dialled connection, never on another
// pooled one. Returns nothing when up.answer holds the answer head, else
// how the exchange ends.
template <class S, class UpStream>
asio::awaitable<std::optional<Failure>> exchange(Session<S>& s, Exchange& x, const Destination& to,
                                                 Upstream<UpStream>& up) {
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Opened<UpStream> opened = co_await openUpstream<UpStream>(s, x, to, attempt == 0);
    if (opened.fatal) co_return opened.fatal;
    if (!opened.stream) {
      error = opened.error;
      continue;
    }
    up.stream.emplace(std::move(*opened.stream));
    up.remote = opened.remote;
    up.buf.clear();
    const bool may_retry = opened.reused && x.whole_body;

    const Sent sent = co_await sendRequest(s, x, *up.stream);
    if (sent.client_gone) co_return Failure{0, ""};
    beast::error_code ec = sent.ec;
    bool answered = false;
    if (!ec) {
      ec = co_await readAnswerHead(x, up, answered);
      if (!ec) {
        x.facts.ttfb_ms = msSince(x.began);
        co_return std::nullopt;
      }
      error = ec == beast::error::timeout ? "timeout awaiting response headers" : ec.message();
    } else {
      error = ec.message();
    }
    up.answer.reset();
    up.stream.reset();
    if (!(may_retry && !answered && closedBeforeAnswer(ec))) break;
  }
  co_return Failure{502, error};
}

// Turns the upstream's answer head into the client's: hop-by-hop fields
// dropped, the client's HTTP version, chunked (or, for HTTP/1.0, ended by
// closing) when the body's length is not known. Returns whether the client
// connection may carry another request.
bool prepareAnswerHead(Exchange& x, ResponseParser& rp) {
  auto& res = rp.get();
  const bool length_known = rp.is_done() || rp.content_length().has_value();
  bool again = x.client_keep_alive && x.whole_body && x.p.is_done();
  DropHopByHop(res);
  res.version(x.client_version);
  if (!length_known) {
    if (x.client_version == 10) {
      again = false;  // the end of the body is the end of the connection
    } else {
      res.chunked(true);
    }
  }
  res.keep_alive(again);
  return again;
}

// Writes the answer head and relays the body as it arrives (only the head
// for HEAD), keeping its first kCaptureBodyLimit bytes in `out`, which is
// pushed to the hub as soon as the answer has been read whole. Returns
// nothing when all went out; otherwise the exchange has ended and the value
// tells whether the client connection may go on.
template <class S, class UpStream>
asio::awaitable<std::optional<bool>> relayBody(Session<S>& s, Exchange& x, Upstream<UpStream>& up,
                                               ResponseMess& out) {
  ResponseParser& rp = *up.answer;
  auto& res = rp.get();
  http::response_serializer<http::buffer_body> sr(res);
  uint64_t relayed = 0;
  bool pushed = false;
  // The record goes to the hub once the answer has been read whole, before
  // its last bytes go to the client: a client that sends its next request
  // on another connection (served by another thread) as soon as it has this
  // answer still finds this exchange's records queued first.
  auto pushOnce = [&] {
    if (pushed) return;
    pushed = true;
    out.body_left_out = relayed - out.Body.size();
    out.facts.response_bytes = relayed;
    out.facts.total_ms = msSince(x.began);
    s.ctx.hub.Push(std::move(out));
  };
  if (x.head_request) {
    res.body().data = nullptr;
    res.body().more = false;
    pushOnce();
    expire(s.client, kClientIdle);
    auto [ec, n] = co_await http::async_write_header(s.client, sr, kTuple);
    (void)n;
    if (ec) co_return false;
    co_return std::nullopt;
  }
  bool sent_any = false;
  do {
    size_t n = 0;
    if (!rp.is_done()) {
      auto [ec, got] = co_await readPiece(*up.stream, up.buf, rp, s.piece.get(), kUpstreamIdle);
      if (ec) {
        // Cut short: a 502 while the client has seen nothing yet; after
        // that, closing the connection is all that says so. (A named
        // failure: with a temporary here, g++ 12 built code that freed its
        // text twice.)
        const Failure cut{502, ec.message()};
        if (!sent_any) co_return co_await answerFailure(s, x, cut);
        stderrLine(cut.error);
        co_return false;
      }
      n = got;
      relayed += n;
      if (out.Body.size() < kCaptureBodyLimit) {
        out.Body.append(s.piece.get(), std::min(n, kCaptureBodyLimit - out.Body.size()));
      }
    }
    if (rp.is_done()) pushOnce();
    const auto ec = co_await writePiece(s.client, sr, res, s.piece.get(), n, !rp.is_done(), kClientIdle);
    sent_any = true;
    if (ec) co_return false;
  } while (!rp.is_done() || !sr.is_done());
  co_return std::nullopt;
}

// Relays the answer to the client (pushing the response record); pools
// a plain upstream connection when it may serve again. Returns whether the
// client connection may carry another request.
template <class S, class UpStream>
asio::awaitable<bool> relayAnswer(Session<S>& s, Exchange& x, Upstream<UpStream>& up, const std::string& key) {
  ResponseMess out;
  out.Uid = x.rec.Uid;
  out.Url = x.rec.Url;
  FillResponseHead(out, up.answer->get());
  out.facts = x.facts;
  out.facts.Uid = x.rec.Uid;
  out.facts.content_type = sv(up.answer->get()[http::field::content_type]);
  const bool upstream_keep_alive = up.answer->get().keep_alive();
  const bool again = prepareAnswerHead(x, *up.answer);
  const std::optional<bool> ended = co_await relayBody(s, x, up, out);
  if (ended) co_return *ended;
  if constexpr (!kIsTls<UpStream>) {
    if (upstream_keep_alive && up.answer->is_done() && up.buf.size() == 0) {
      up.stream->expires_never();
      s.ctx.upstreams.Put(key, up.stream->release_socket(), up.remote);
    }
  }
  co_return again;
}

// Sends a prepared request to `to` and relays its answer.
template <class UpStream, class S>
asio::awaitable<bool> forwardTo(Session<S>& s, Exchange& x, const Destination& to) {
  Upstream<UpStream> up;
  if (auto failure = co_await exchange(s, x, to, up)) co_return co_await answerFailure(s, x, *failure);
  co_return co_await relayAnswer(s, x, up, to.key);
}

// Forwards one request that is not CONNECT and relays its answer, both
// captured. Returns whether the client connection may carry another
// request.
template <class S>
asio::awaitable<bool> forward(Session<S>& s, RequestParser& p) {
  Exchange x(p);
  const bool captured = co_await captureRequest(s, x);
  if (!captured) co_return false;
  if (!x.parsed || x.rec.Url.host.empty()) {
    pushRequest(s, x);
    co_return co_await replyOwn(s, x, 200, "OK", "");
  }
  const std::string scheme = base::ToLowerAscii(x.rec.Url.scheme);
  auto authority = boost::urls::parse_authority(x.rec.Url.host);
  const bool tls = scheme == "https" && s.ctx.inspection.On();
  if ((scheme != "http" && !tls) || authority.has_error()) {
    const std::string why = "unsupported protocol scheme \"" + x.rec.Url.scheme + "\"";
    stderrLine(why);
    pushFailureFacts(s, x, why);
    co_return co_await replyOwn(s, x, 502, "Bad Gateway", "");
  }
  Destination to;
  const std::string host = std::string(authority->host_address());
  const bool has_port = authority->has_port() && !authority->port().empty();
  if (tls) {
    to.tls_host = s.tls_host.empty() ? host : s.tls_host;
    to.tls_port = !s.tls_port.empty() ? s.tls_port : has_port ? std::string(authority->port()) : "443";
  } else {
    to.route = RouteFor(host, has_port ? std::string(authority->port()) : "80");
    to.key = to.route.host + ":" + to.route.port;
  }

  auto& msg = p.get();
  const bool chunked_in = p.chunked();
  const bool absolute = !tls && to.route.via_proxy;
  if (!PrepareUpstreamHead(msg, net::Unmapped(s.peer.address()).to_string(), x.host_header,
                           absolute ? "http://" + x.rec.Url.host + x.origin_target : x.origin_target)) {
    pushFailureFacts(s, x, "request header fields too large");
    co_await writeText(s.client, PlainReply(431, "Request Header Fields Too Large",
                                            "431 Request Header Fields Too Large", x.client_version, false));
    co_return false;
  }
  if (absolute && !to.route.proxy_authorization.empty()) {
    msg.set(http::field::proxy_authorization, to.route.proxy_authorization);
  }
  if (chunked_in) msg.chunked(true);
  if (tls) co_return co_await forwardTo<TlsStream>(s, x, to);
  co_return co_await forwardTo<PlainStream>(s, x, to);
}

// Serves requests on a session one after another until one ends it; a
// CONNECT on a plain session turns it into a tunnel. Errors in a request
// head get 400 or 431 and end the session.
template <class S>
asio::awaitable<void> serveRequests(Session<S>& s) {
  // Whether the client may have sent bytes that were never read. Closing
  // with bytes unread resets the connection, which can destroy the answer
  // on its way, so then the sending side is shut down first.
  bool unread = false;
  for (;;) {
    RequestParser p;
    expire(s.client, kClientIdle);
    auto [read_ec, hn] = co_await http::async_read_header(s.client, s.buf, p, kTuple);
    (void)hn;
    const beast::error_code hec = settled(s.client, read_ec);
    if (hec == http::error::end_of_stream || hec == asio::error::eof || hec == asio::error::connection_reset ||
        hec == beast::error::timeout || hec == asio::error::operation_aborted || hec == ssl::error::stream_truncated) {
      break;
    }
    if (hec) {
      unread = true;
      if (hec == http::error::header_limit) {
        co_await writeText(s.client, PlainReply(431, "Request Header Fields Too Large",
                                                "431 Request Header Fields Too Large", 11, false));
      } else {
        co_await writeText(s.client, PlainReply(400, "Bad Request", "400 Bad Request", 11, false));
      }
      break;
    }
    if (p.get().method_string() == "CONNECT") {
      if constexpr (kIsTls<S>) {
        unread = true;
        co_await writeText(s.client, PlainReply(400, "Bad Request", "400 Bad Request", 11, false));
        break;
      } else {
        co_await tunnel(s, p);
        co_return;
      }
    }
    const bool again = co_await forward(s, p);
    if (!again) {
      unread = !p.is_done() || s.buf.size() > 0;
      break;
    }
  }
  auto& sock = beast::get_lowest_layer(s.client).socket();
  if (unread && sock.is_open()) {
    beast::error_code ec;
    sock.shutdown(tcp::socket::shutdown_send, ec);
  }
}

// An inspected CONNECT: answers 200, ends the client's TLS here with the
// local authority's certificate for `host`, and serves the requests inside
// as https exchanges with that server. A handshake that fails (a client
// that does not trust the authority, or no TLS at all) is reported as a
// tunnel that ended with the reason.
asio::awaitable<void> serveInspected(Session<PlainStream>& s, std::string host, std::string port) {
  auto leaf = s.ctx.inspection.Ca().LeafFor(host);
  if (!leaf) {
    pushFailedTunnel(s, host, port, "certificate: " + leaf.message());
    co_await writeText(s.client, PlainReply(502, "Bad Gateway", "", 11, false));
    co_return;
  }
  if (!co_await writeText(s.client, "HTTP/1.1 200 OK\r\n\r\n")) co_return;
  Session<TlsStream> inner(s.ctx, beast::tcp_stream(s.client.release_socket()), s.ctx.inspection.ServerContext());
  inner.peer = s.peer;
  inner.loopback_peer = s.loopback_peer;
  inner.tls_host = host;
  inner.tls_port = port;
  SSL* ssl = inner.client.native_handle();
  if (SSL_use_certificate(ssl, leaf->cert.get()) != 1 || SSL_use_PrivateKey(ssl, leaf->key.get()) != 1) {
    pushFailedTunnel(s, host, port, "certificate: cannot be used");
    co_return;
  }
  expire(inner.client, kHandshake);
  // Bytes the client sent after its CONNECT head are the start of its TLS.
  auto [ec, used] = co_await inner.client.async_handshake(ssl::stream_base::server, s.buf.data(), kTuple);
  (void)used;
  s.buf.clear();
  if (ec) {
    pushFailedTunnel(s, host, port,
                     "TLS 握手失败（客户端可能不信任本地证书颁发机构）: " +
                         (ec == beast::error::timeout ? std::string("timeout") : ec.message()));
    co_return;
  }
  co_await serveRequests(inner);
}

// Serves one client connection from `peer`.
asio::awaitable<void> serveClient(tcp::socket socket, tcp::endpoint peer, ProxyContext ctx) {
  Session<PlainStream> s(ctx, std::move(socket));
  s.peer = peer;
  s.loopback_peer = net::Unmapped(peer.address()).is_loopback();
  co_await serveRequests(s);
}

}  // namespace

void ServeProxy(net::Listener& listener, ProxyContext ctx, std::vector<asio::any_io_executor> spread) {
  net::Listener::PickFn pick;
  if (!spread.empty()) {
    // Each connection is opened on the context that serves it, taken in turn.
    pick = [spread = std::move(spread), next = size_t{0}]() mutable { return spread[next++ % spread.size()]; };
  }
  listener.StartSpread(
      [ctx](tcp::socket socket, const tcp::endpoint& peer) {
        auto ex = socket.get_executor();
        asio::co_spawn(ex, guarded("connection", serveClient(std::move(socket), peer, ctx)), asio::detached);
      },
      std::move(pick));
}

void CaptureProxy::InitProxy(unsigned short port) {
  listener_ = std::make_unique<net::Listener>(ioc_, "proxy");
  if (auto bound = listener_->Bind(port); !bound) {
    std::printf("代理启动：%s\n", bound.message().c_str());
    return;
  }
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxProxyThreads);
  std::vector<asio::any_io_executor> spread{ioc_.get_executor()};
  for (unsigned i = 1; i < threads; ++i) {
    workers_.push_back(std::make_unique<asio::io_context>(1));
    spread.push_back(workers_.back()->get_executor());
  }
  ServeProxy(*listener_, ctx_, threads > 1 ? std::move(spread) : std::vector<asio::any_io_executor>{});
  // A handler that throws ends only the operation it belonged to. Workers
  // wait for connections even while they have none.
  std::thread([ioc = &ioc_] { base::RunIoContext(*ioc); }).detach();
  for (auto& w : workers_) {
    std::thread([ioc = w.get()] {
      auto guard = asio::make_work_guard(*ioc);
      base::RunIoContext(*ioc);
    }).detach();
  }
}

}  // namespace wm::capture
