#include "capture/proxy_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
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

#include "base/ascii.h"
#include "base/task_guard.h"
#include "capture/capture_hub.h"
#include "capture/proxy_wire.h"
#include "capture/records.h"
#include "capture/upstream_pool.h"
#include "net/listener.h"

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

// Loopback or unspecified ("0.0.0.0" and "::" reach this machine too).
bool isLocal(const asio::ip::address& a) {
  const auto u = net::Unmapped(a);
  return u.is_loopback() || u.is_unspecified();
}

std::string sv(beast::string_view s) { return std::string(s.data(), s.size()); }

void stderrLine(const std::string& text) { std::fprintf(stderr, "http: proxy error: %s\n", text.c_str()); }

// One client connection. Lives in serveClient's frame.
struct Session {
  Session(tcp::socket socket, ProxyContext context) : ctx(context), client(std::move(socket)) {}
  ProxyContext ctx;
  tcp::endpoint peer;
  bool loopback_peer = false;
  beast::tcp_stream client;
  beast::flat_buffer buf;
  std::unique_ptr<char[]> piece = std::make_unique<char[]>(kPiece);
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
struct Upstream {
  std::optional<beast::tcp_stream> stream;
  beast::flat_buffer buf;
  std::optional<ResponseParser> answer;
};

// Pushes the request record unless it went already.
void pushRequest(Session& s, Exchange& x) {
  if (!x.pushed) s.ctx.hub.Push(x.rec);
  x.pushed = true;
}

// Writes a reply of the proxy's own. The connection stays open when the
// client wants it and its request has been read whole; returns whether it
// does.
asio::awaitable<bool> replyOwn(Session& s, Exchange& x, unsigned status, std::string_view reason,
                               std::string_view text) {
  const bool again = x.whole_body && x.client_keep_alive && x.p.is_done();
  co_return co_await writeText(s.client, PlainReply(status, reason, text, x.client_version, again)) && again;
}

// Ends an exchange that has no answer to relay (see Failure), after pushing
// the request record. Returns whether the client connection may go on.
asio::awaitable<bool> answerFailure(Session& s, Exchange& x, const Failure& failure) {
  pushRequest(s, x);
  if (!failure.error.empty()) stderrLine(failure.error);
  if (failure.status == 0) co_return false;
  if (failure.status == 403) co_return co_await replyOwn(s, x, 403, "Forbidden", "Forbidden\n");
  co_return co_await replyOwn(s, x, 502, "Bad Gateway", "");
}

// Fills the request record from the head and reads the body up to the
// capture limit (answering "100 Continue" first when the client waits for
// it). Returns false when the client connection failed; a record of what
// arrived has then been pushed when the body was cut short.
asio::awaitable<bool> captureRequest(Session& s, Exchange& x) {
  auto& msg = x.p.get();
  x.client_keep_alive = msg.keep_alive();
  x.client_version = msg.version() == 10 ? 10 : 11;
  x.head_request = msg.method() == http::verb::head;
  x.rec.Uid = NextUid();
  x.parsed = FillRequestHead(x.rec, msg);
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
  x.rec.Param = x.body.substr(0, kCaptureBodyLimit);
  x.whole_body = x.p.is_done();
  co_return true;
}

// A connection for one attempt: `sock` when there is one (`reused` when it
// came from the pool); otherwise `fatal` says how the exchange ends, or,
// when that is empty too, `error` says why this attempt failed.
struct Opened {
  std::optional<tcp::socket> sock;
  bool reused = false;
  std::optional<Failure> fatal;
  std::string error;
};

// Opens the upstream connection for one attempt: an idle pooled one to
// `key` when `may_reuse` and the pool has one, otherwise a new one. A client
// not on loopback is refused loopback servers unless the route goes through
// a proxy. Records the server's address and pushes the request record.
asio::awaitable<Opened> openUpstream(Session& s, Exchange& x, const UpstreamRoute& route, const std::string& key,
                                     bool may_reuse) {
  Opened o;
  const bool refuse_local = !s.loopback_peer && !route.via_proxy;
  const auto ex = co_await asio::this_coro::executor;
  if (may_reuse) o.sock = s.ctx.upstreams.Take(key, ex);
  o.reused = o.sock.has_value();
  if (!o.sock) {
    Dialed d = co_await dial(route.host, route.port, kUpstreamDial, refuse_local);
    if (d.forbidden) o.fatal = Failure{403, ""};
    if (!d.sock && !d.forbidden) o.fatal = Failure{502, d.error};
    if (o.fatal) co_return o;
    o.sock = std::move(d.sock);
  }
  beast::error_code ec;
  const auto remote = o.sock->remote_endpoint(ec);
  if (ec) {
    o.error = ec.message();
    o.sock.reset();
    co_return o;
  }
  if (refuse_local && isLocal(remote.address())) {
    s.ctx.upstreams.Put(key, std::move(*o.sock));
    o.sock.reset();
    o.fatal = Failure{403, ""};
    co_return o;
  }
  x.rec.Ip = route.via_proxy ? "" : net::FormatEndpoint(remote);
  pushRequest(s, x);
  co_return o;
}

// Writes the request upstream: the head and the body read so far, then the
// rest of the body as the client sends it. Returns the upstream's write
// error, or with `client_gone` set when the client failed mid-body.
struct Sent {
  beast::error_code ec;
  bool client_gone = false;
};
asio::awaitable<Sent> sendRequest(Session& s, Exchange& x, beast::tcp_stream& up) {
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
    out.ec = co_await writePiece(up, sr, msg, s.piece.get(), n, !x.p.is_done(), kUpstreamIdle);
  }
  co_return out;
}

// Reads the answer head into up.answer, past any interim 1xx answers (at
// most 8). Returns the read error; `answered` tells whether any byte of an
// answer arrived.
asio::awaitable<beast::error_code> readAnswerHead(Exchange& x, Upstream& up, bool& answered) {
  beast::error_code ec;
  for (int interim = 0; interim < 8; ++interim) {
    up.answer.emplace();
    if (x.head_request) up.answer->skip(true);
    up.stream->expires_after(kUpstreamIdle);
    auto [hec, hn] = co_await http::async_read_header(*up.stream, up.buf, *up.answer, kTuple);
    (void)hn;
    ec = hec;
    answered = answered || up.answer->got_some();
    if (ec) break;
    const unsigned status = up.answer->get().result_int();
    if (status < 100 || status >= 200 || status == 101) break;
  }
  co_return ec;
}

// Sends the request and reads the answer head. An idle pooled connection
// is tried first; when it fails before any byte of an answer (the server
// had closed it) and the request is held whole, the request goes once more
// on a newly dialled connection, never on another pooled one. Returns
// nothing when up.answer holds the answer head, else how the exchange ends.
asio::awaitable<std::optional<Failure>> exchange(Session& s, Exchange& x, const UpstreamRoute& route,
                                                 const std::string& key, Upstream& up) {
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Opened opened = co_await openUpstream(s, x, route, key, attempt == 0);
    if (opened.fatal) co_return opened.fatal;
    if (!opened.sock) {
      error = opened.error;
      continue;
    }
    up.stream.emplace(std::move(*opened.sock));
    up.buf.clear();
    const bool may_retry = opened.reused && x.whole_body;

    const Sent sent = co_await sendRequest(s, x, *up.stream);
    if (sent.client_gone) co_return Failure{0, ""};
    beast::error_code ec = sent.ec;
    bool answered = false;
    if (!ec) {
      ec = co_await readAnswerHead(x, up, answered);
      if (!ec) co_return std::nullopt;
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
// for HEAD), keeping its first kCaptureBodyLimit bytes in `out`. Returns
// nothing when all went out; otherwise the exchange has ended and the value
// tells whether the client connection may go on.
asio::awaitable<std::optional<bool>> relayBody(Session& s, Exchange& x, Upstream& up, ResponseMess& out) {
  ResponseParser& rp = *up.answer;
  auto& res = rp.get();
  http::response_serializer<http::buffer_body> sr(res);
  if (x.head_request) {
    res.body().data = nullptr;
    res.body().more = false;
    s.client.expires_after(kClientIdle);
    auto [ec, n] = co_await http::async_write_header(s.client, sr, kTuple);
    (void)n;
    if (ec) co_return false;
    co_return std::nullopt;
  }
  uint64_t relayed = 0;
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
    const auto ec = co_await writePiece(s.client, sr, res, s.piece.get(), n, !rp.is_done(), kClientIdle);
    sent_any = true;
    if (ec) co_return false;
  } while (!rp.is_done() || !sr.is_done());
  out.body_left_out = relayed - out.Body.size();
  co_return std::nullopt;
}

// Relays the answer to the client and pushes the response record; pools
// the upstream connection when it may serve again. Returns whether the
// client connection may carry another request.
asio::awaitable<bool> relayAnswer(Session& s, Exchange& x, Upstream& up, const std::string& key) {
  ResponseMess out;
  out.Uid = x.rec.Uid;
  out.Url = x.rec.Url;
  FillResponseHead(out, up.answer->get());
  const bool upstream_keep_alive = up.answer->get().keep_alive();
  const bool again = prepareAnswerHead(x, *up.answer);
  const std::optional<bool> ended = co_await relayBody(s, x, up, out);
  if (ended) co_return *ended;
  s.ctx.hub.Push(std::move(out));
  if (upstream_keep_alive && up.answer->is_done() && up.buf.size() == 0) {
    up.stream->expires_never();
    s.ctx.upstreams.Put(key, up.stream->release_socket());
  }
  co_return again;
}

// Forwards one request that is not CONNECT and relays its answer, both
// captured. Returns whether the client connection may carry another
// request.
asio::awaitable<bool> forward(Session& s, RequestParser& p) {
  Exchange x(p);
  const bool captured = co_await captureRequest(s, x);
  if (!captured) co_return false;
  if (!x.parsed || x.rec.Url.host.empty()) {
    pushRequest(s, x);
    co_return co_await replyOwn(s, x, 200, "OK", "");
  }
  const std::string scheme = base::ToLowerAscii(x.rec.Url.scheme);
  auto authority = boost::urls::parse_authority(x.rec.Url.host);
  if (scheme != "http" || authority.has_error()) {
    stderrLine("unsupported protocol scheme \"" + x.rec.Url.scheme + "\"");
    pushRequest(s, x);
    co_return co_await replyOwn(s, x, 502, "Bad Gateway", "");
  }
  const std::string host = std::string(authority->host_address());
  const std::string port = authority->has_port() && !authority->port().empty() ? std::string(authority->port()) : "80";
  const UpstreamRoute route = RouteFor(host, port);

  auto& msg = p.get();
  const bool chunked_in = p.chunked();
  if (!PrepareUpstreamHead(msg, net::Unmapped(s.peer.address()).to_string(), x.host_header,
                           route.via_proxy ? "http://" + x.rec.Url.host + x.origin_target : x.origin_target)) {
    pushRequest(s, x);
    co_await writeText(s.client, PlainReply(431, "Request Header Fields Too Large",
                                            "431 Request Header Fields Too Large", x.client_version, false));
    co_return false;
  }
  if (route.via_proxy && !route.proxy_authorization.empty()) {
    msg.set(http::field::proxy_authorization, route.proxy_authorization);
  }
  if (chunked_in) msg.chunked(true);

  const std::string key = route.host + ":" + route.port;
  Upstream up;
  if (auto failure = co_await exchange(s, x, route, key, up)) co_return co_await answerFailure(s, x, *failure);
  co_return co_await relayAnswer(s, x, up, key);
}

// Serves one client connection: requests one after another until one ends
// it; a CONNECT turns it into a tunnel.
asio::awaitable<void> serveClient(tcp::socket socket, ProxyContext ctx) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) co_return;
  Session s(std::move(socket), ctx);
  s.peer = peer;
  s.loopback_peer = net::Unmapped(peer.address()).is_loopback();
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

}  // namespace

void ServeProxy(net::Listener& listener, ProxyContext ctx) {
  listener.Start([ctx](tcp::socket socket) {
    auto ex = socket.get_executor();
    asio::co_spawn(ex, guarded("connection", serveClient(std::move(socket), ctx)), asio::detached);
  });
}

void CaptureProxy::InitProxy(unsigned short port) {
  listener_ = std::make_unique<net::Listener>(ioc_, "proxy");
  if (auto bound = listener_->Bind(port); !bound) {
    std::printf("代理启动：%s\n", bound.message().c_str());
    return;
  }
  ServeProxy(*listener_, ctx_);
  // A handler that throws ends only the operation it belonged to.
  std::thread([ioc = &ioc_] { base::RunIoContext(*ioc); }).detach();
}

}  // namespace wm::capture
