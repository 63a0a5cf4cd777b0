#include "capture/proxy_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/capture_hub.h"
#include "capture/proxy_wire.h"
#include "capture/records.h"
#include "capture/upstream_pool.h"

namespace wm::capture {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr size_t kPiece = 32 << 10;
constexpr auto kClientIdle = std::chrono::seconds(60);
constexpr auto kUpstreamIdle = std::chrono::seconds(120);
constexpr auto kTunnelDial = std::chrono::seconds(10);
constexpr auto kUpstreamDial = std::chrono::seconds(30);

asio::ip::address unmapped(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return a;
}

// Loopback or unspecified ("0.0.0.0" and "::" reach this machine too).
bool isLocal(const asio::ip::address& a) {
  const auto u = unmapped(a);
  return u.is_loopback() || u.is_unspecified();
}

std::string formatEndpoint(const tcp::endpoint& ep) {
  const auto a = unmapped(ep.address());
  if (a.is_v6()) return "[" + a.to_string() + "]:" + std::to_string(ep.port());
  return a.to_string() + ":" + std::to_string(ep.port());
}

std::string sv(beast::string_view s) { return std::string(s.data(), s.size()); }

void stderrLine(const std::string& text) { std::fprintf(stderr, "http: proxy error: %s\n", text.c_str()); }

struct Session {
  tcp::endpoint peer;
  bool loopback_peer = false;
  beast::tcp_stream client;
  beast::flat_buffer buf;
  std::unique_ptr<char[]> piece = std::make_unique<char[]>(kPiece);
  explicit Session(tcp::socket s) : client(std::move(s)) {}
};

asio::awaitable<bool> writeText(beast::tcp_stream& stream, std::string text) {
  stream.expires_after(kClientIdle);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text), kTuple);
  (void)n;
  co_return !ec;
}

// Reads the next piece of a message body into `data`; returns the error and
// the number of bytes read.
template <class Stream, class Parser>
asio::awaitable<std::pair<beast::error_code, size_t>> readPiece(Stream& stream, beast::flat_buffer& buf, Parser& p,
                                                                char* data, std::chrono::seconds idle) {
  p.get().body().data = data;
  p.get().body().size = kPiece;
  stream.expires_after(idle);
  auto [ec, n] = co_await http::async_read(stream, buf, p, kTuple);
  (void)n;
  if (ec == http::error::need_buffer) ec = {};
  co_return std::pair{ec, kPiece - p.get().body().size};
}

// Writes what the serializer has, with body bytes [data, data+size).
template <class Stream, class Serializer, class Message>
asio::awaitable<beast::error_code> writePiece(Stream& stream, Serializer& sr, Message& m, char* data, size_t size,
                                              bool more, std::chrono::seconds idle) {
  m.body().data = size ? data : nullptr;
  m.body().size = size;
  m.body().more = more;
  stream.expires_after(idle);
  auto [ec, n] = co_await http::async_write(stream, sr, kTuple);
  (void)n;
  if (ec == http::error::need_buffer) ec = {};
  co_return ec;
}

struct Dialed {
  std::optional<tcp::socket> sock;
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
  (void)ep;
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

// Copies bytes from `from` to `to` until either fails, then closes both.
asio::awaitable<void> transfer(std::shared_ptr<std::pair<tcp::socket, tcp::socket>> t, bool forward) {
  tcp::socket& from = forward ? t->first : t->second;
  tcp::socket& to = forward ? t->second : t->first;
  auto buf = std::make_unique<char[]>(kPiece);
  for (;;) {
    auto [ec, n] = co_await from.async_read_some(asio::buffer(buf.get(), kPiece), kTuple);
    if (ec) break;
    auto [wec, wn] = co_await asio::async_write(to, asio::buffer(buf.get(), n), kTuple);
    (void)wn;
    if (wec) break;
  }
  beast::error_code ignored;
  from.close(ignored);
  to.close(ignored);
}

// CONNECT: dial the authority, answer 200 and tunnel both ways.
asio::awaitable<void> tunnel(Session& s, RequestParser& p) {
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
  Dialed d = co_await dial(host, port, kTunnelDial, !s.loopback_peer);
  if (d.forbidden) {
    co_await writeText(s.client, PlainReply(403, "Forbidden", "Forbidden\n", p.get().version(), false));
    co_return;
  }
  if (!d.sock) {
    co_await writeText(s.client, PlainReply(503, "Service Unavailable", d.error + "\n", p.get().version(), false));
    co_return;
  }
  if (!co_await writeText(s.client, "HTTP/1.1 200 OK\r\n\r\n")) co_return;
  s.client.expires_never();
  auto t = std::make_shared<std::pair<tcp::socket, tcp::socket>>(s.client.release_socket(), std::move(*d.sock));
  // Bytes the client sent after its request head belong to the tunnel.
  if (s.buf.size() > 0) {
    auto [ec, n] = co_await asio::async_write(t->second, s.buf.data(), kTuple);
    (void)n;
    if (ec) co_return;
  }
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(ex, guarded("tunnel", transfer(t, true)), asio::detached);
  asio::co_spawn(ex, guarded("tunnel", transfer(t, false)), asio::detached);
}

// True when an idle upstream connection failed in a way that says the
// server had closed it before our request: nothing of an answer arrived.
bool closedBeforeAnswer(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::connection_aborted;
}

// Forwarding path; returns whether the client connection may carry another
// request.
asio::awaitable<bool> forward(Session& s, RequestParser& p) {
  auto& msg = p.get();
  const bool client_keep_alive = msg.keep_alive();
  const unsigned client_version = msg.version() == 10 ? 10 : 11;
  const bool head_request = msg.method() == http::verb::head;
  auto& hub = CaptureHub::Shared();

  RequestMess rec;
  rec.Uid = NextUid();
  const bool parsed = FillRequestHead(rec, msg);
  const std::string origin_target = OriginTarget(rec.Url);
  std::string host_header = sv(msg[http::field::host]);
  if (host_header.empty()) host_header = rec.Url.host;

  if (msg[http::field::expect] == "100-continue") {
    msg.erase(http::field::expect);
    if (!p.is_done() && !co_await writeText(s.client, "HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
  }

  // The body up to the capture limit is read before anything goes upstream.
  std::string body;
  while (!p.is_done() && body.size() < kCaptureBodyLimit) {
    auto [ec, n] = co_await readPiece(s.client, s.buf, p, s.piece.get(), kClientIdle);
    if (ec) {
      rec.Param = std::move(body);
      hub.Push(std::move(rec));
      co_return false;
    }
    body.append(s.piece.get(), n);
  }
  rec.Param = body.substr(0, kCaptureBodyLimit);
  const bool whole_body = p.is_done();

  // A reply of the proxy's own; the connection stays open when the client
  // wants it and its request has been read whole.
  auto reply = [&](unsigned status, std::string_view reason, std::string_view text) -> asio::awaitable<bool> {
    const bool again = whole_body && client_keep_alive && p.is_done();
    co_return co_await writeText(s.client, PlainReply(status, reason, text, client_version, again)) && again;
  };

  std::string scheme = rec.Url.scheme;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!parsed || rec.Url.host.empty()) {
    hub.Push(std::move(rec));
    co_return co_await reply(200, "OK", "");
  }
  auto authority = boost::urls::parse_authority(rec.Url.host);
  if (scheme != "http" || authority.has_error()) {
    stderrLine("unsupported protocol scheme \"" + rec.Url.scheme + "\"");
    hub.Push(std::move(rec));
    co_return co_await reply(502, "Bad Gateway", "");
  }
  const std::string host = std::string(authority->host_address());
  const std::string port = authority->has_port() && !authority->port().empty() ? std::string(authority->port()) : "80";
  const UpstreamRoute route = RouteFor(host, port);
  const std::string key = route.host + ":" + route.port;

  // The outgoing head.
  const bool chunked_in = p.chunked();
  if (!PrepareUpstreamHead(msg, unmapped(s.peer.address()).to_string(), host_header,
                           route.via_proxy ? "http://" + rec.Url.host + origin_target : origin_target)) {
    hub.Push(std::move(rec));
    co_await writeText(s.client, PlainReply(431, "Request Header Fields Too Large",
                                            "431 Request Header Fields Too Large", client_version, false));
    co_return false;
  }
  if (route.via_proxy && !route.proxy_authorization.empty()) {
    msg.set(http::field::proxy_authorization, route.proxy_authorization);
  }
  if (chunked_in) msg.chunked(true);

  bool pushed = false;
  auto pushOnce = [&] {
    if (!pushed) hub.Push(rec);
    pushed = true;
  };
  auto failWith = [&](unsigned status, const std::string& error) -> asio::awaitable<bool> {
    pushOnce();
    if (!error.empty()) stderrLine(error);
    if (status == 403) co_return co_await reply(403, "Forbidden", "Forbidden\n");
    co_return co_await reply(502, "Bad Gateway", "");
  };

  // An idle pooled connection is tried first. When it fails before any
  // byte of an answer (the server had closed it), the request goes once
  // more on a newly dialled connection, never on another pooled one.
  auto ex = co_await asio::this_coro::executor;
  std::optional<beast::tcp_stream> up;
  std::optional<ResponseParser> rp;
  beast::flat_buffer upbuf;
  std::string error;
  for (int attempt = 0; attempt < 2 && !rp; ++attempt) {
    std::optional<tcp::socket> sock;
    if (attempt == 0) sock = UpstreamPool::Shared().Take(key, ex);
    const bool reused = sock.has_value();
    if (!sock) {
      Dialed d = co_await dial(route.host, route.port, kUpstreamDial, !s.loopback_peer && !route.via_proxy);
      if (d.forbidden) co_return co_await failWith(403, "");
      if (!d.sock) co_return co_await failWith(502, d.error);
      sock = std::move(d.sock);
    }
    beast::error_code ec;
    const auto remote = sock->remote_endpoint(ec);
    if (ec) {
      error = ec.message();
      continue;
    }
    if (!s.loopback_peer && !route.via_proxy && isLocal(remote.address())) {
      UpstreamPool::Shared().Put(key, std::move(*sock));
      co_return co_await failWith(403, "");
    }
    rec.Ip = route.via_proxy ? "" : formatEndpoint(remote);
    pushOnce();
    up.emplace(std::move(*sock));
    upbuf.clear();

    // The request: head and the body read so far, then the rest as it comes.
    http::request_serializer<http::buffer_body> sr(msg);
    ec = co_await writePiece(*up, sr, msg, body.data(), body.size(), !p.is_done(), kUpstreamIdle);
    while (!ec && !sr.is_done()) {
      auto [rec_ec, n] = co_await readPiece(s.client, s.buf, p, s.piece.get(), kClientIdle);
      if (rec_ec) co_return false;  // the client went away mid-body
      ec = co_await writePiece(*up, sr, msg, s.piece.get(), n, !p.is_done(), kUpstreamIdle);
    }
    // Only a request held whole in memory can be sent again.
    const bool may_retry = reused && whole_body;
    if (ec) {
      error = ec.message();
      up.reset();
      if (may_retry && closedBeforeAnswer(ec)) continue;
      break;
    }

    // The response head, past any interim 1xx answers.
    bool answered = false;
    for (int interim = 0; interim < 8; ++interim) {
      rp.emplace();
      if (head_request) rp->skip(true);
      up->expires_after(kUpstreamIdle);
      auto [hec, hn] = co_await http::async_read_header(*up, upbuf, *rp, kTuple);
      (void)hn;
      ec = hec;
      answered = answered || rp->got_some();
      if (ec) break;
      const unsigned status = rp->get().result_int();
      if (status < 100 || status >= 200 || status == 101) break;
    }
    if (ec) {
      error = ec == beast::error::timeout ? "timeout awaiting response headers" : ec.message();
      rp.reset();
      up.reset();
      if (may_retry && !answered && closedBeforeAnswer(ec)) continue;
      break;
    }
  }
  if (!rp) co_return co_await failWith(502, error);

  // The response: captured head, hop-by-hop fields dropped, body relayed
  // to the client while its first kCaptureBodyLimit bytes are kept.
  auto& res = rp->get();
  ResponseMess out;
  out.Uid = rec.Uid;
  out.Url = rec.Url;
  FillResponseHead(out, res);
  const bool upstream_keep_alive = res.keep_alive();
  const bool has_body = !rp->is_done();
  const bool length_known = !has_body || rp->content_length().has_value();
  bool again = client_keep_alive && whole_body && p.is_done();
  DropHopByHop(res);
  res.version(client_version);
  if (!length_known) {
    if (client_version == 10) {
      again = false;  // the end of the body is the end of the connection
    } else {
      res.chunked(true);
    }
  }
  res.keep_alive(again);

  http::response_serializer<http::buffer_body> sr(res);
  std::string captured;
  uint64_t relayed = 0;
  bool sent_any = false;
  beast::error_code ec;
  if (head_request) {
    res.body().data = nullptr;
    res.body().more = false;
    s.client.expires_after(kClientIdle);
    auto [wec, wn] = co_await http::async_write_header(s.client, sr, kTuple);
    (void)wn;
    if (wec) co_return false;
  } else {
    do {
      size_t n = 0;
      if (!rp->is_done()) {
        auto [rec_ec, got] = co_await readPiece(*up, upbuf, *rp, s.piece.get(), kUpstreamIdle);
        if (rec_ec) {
          // Cut short: a 502 while the client has seen nothing yet; after
          // that, closing the connection is all that says so.
          if (!sent_any) co_return co_await failWith(502, rec_ec.message());
          stderrLine(rec_ec.message());
          co_return false;
        }
        n = got;
        relayed += n;
        if (captured.size() < kCaptureBodyLimit) {
          captured.append(s.piece.get(), std::min(n, kCaptureBodyLimit - captured.size()));
        }
      }
      ec = co_await writePiece(s.client, sr, res, s.piece.get(), n, !rp->is_done(), kClientIdle);
      sent_any = true;
      if (ec) co_return false;
    } while (!rp->is_done() || !sr.is_done());
  }
  out.body_left_out = relayed - captured.size();
  out.Body = std::move(captured);
  hub.Push(std::move(out));
  if (upstream_keep_alive && rp->is_done() && upbuf.size() == 0) {
    up->expires_never();
    UpstreamPool::Shared().Put(key, up->release_socket());
  }
  co_return again;
}

asio::awaitable<void> serveClient(tcp::socket socket) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  Session s(std::move(socket));
  s.peer = peer;
  s.loopback_peer = unmapped(peer.address()).is_loopback();
  for (;;) {
    RequestParser p;
    s.client.expires_after(kClientIdle);
    auto [hec, hn] = co_await http::async_read_header(s.client, s.buf, p, kTuple);
    (void)hn;
    if (hec == http::error::end_of_stream || hec == asio::error::eof || hec == asio::error::connection_reset ||
        hec == beast::error::timeout || hec == asio::error::operation_aborted) {
      break;
    }
    if (hec) {
      if (hec == http::error::header_limit) {
        co_await writeText(s.client, PlainReply(431, "Request Header Fields Too Large",
                                                "431 Request Header Fields Too Large", 11, false));
      } else {
        co_await writeText(s.client, PlainReply(400, "Bad Request", "400 Bad Request", 11, false));
      }
      break;
    }
    if (p.get().method_string() == "CONNECT") {
      co_await tunnel(s, p);
      co_return;
    }
    if (!co_await forward(s, p)) break;
  }
  if (s.client.socket().is_open()) {
    s.client.socket().shutdown(tcp::socket::shutdown_send, ec);
  }
}

asio::awaitable<void> acceptLoop(std::shared_ptr<tcp::acceptor> acceptor) {
  asio::steady_timer backoff(acceptor->get_executor());
  for (;;) {
    auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(acceptor->get_executor()), kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: keep the connections we have and
      // try again a little later instead of spinning.
      backoff.expires_after(std::chrono::milliseconds(50));
      co_await backoff.async_wait(kTuple);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, guarded("connection", serveClient(std::move(socket))), asio::detached);
  }
}

}  // namespace

base::Status ServeProxy(asio::io_context& ioc, unsigned short port) {
  beast::error_code ec;
  auto acceptor = std::make_shared<tcp::acceptor>(ioc);
  tcp::endpoint ep(asio::ip::address_v6::any(), port);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    acceptor = std::make_shared<tcp::acceptor>(ioc);
    ep = tcp::endpoint(asio::ip::address_v4::any(), port);
    acceptor->open(ep.protocol(), ec);
  }
  const std::string where = "listen tcp :" + std::to_string(port) + ": ";
  if (ec) return base::Err(where + ec.message());
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (ec) return base::Err(where + "bind: " + ec.message());
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Err(where + ec.message());
  CaptureHub::Shared();
  asio::co_spawn(ioc, guarded("listener", acceptLoop(std::move(acceptor))), asio::detached);
  return base::Status::Ok();
}

static asio::io_context* proxyContext() {
  static auto* ioc = new asio::io_context(1);  // lives for the whole process
  return ioc;
}

void InitProxy() {
  // One thread on an io_context of its own: a proxied exchange never hands
  // work between threads, which on a busy machine costs more than it gains.
  auto* ioc = proxyContext();
  if (auto st = ServeProxy(*ioc); !st) {
    std::printf("代理启动：%s\n", st.message().c_str());
    return;
  }
  std::thread([ioc] {
    // A handler that throws ends only the operation it belonged to.
    for (;;) {
      try {
        ioc->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "proxy: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "proxy: unknown exception\n");
      }
    }
  }).detach();
}

void StopProxy() { proxyContext()->stop(); }

}  // namespace wm::capture
