#include "net/server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <ctime>
#include <exception>
#include <thread>
#include <vector>

#include "base/task_guard.h"
#include "base/temp_files.h"
#include "net/blocking.h"
#include "net/connection_table.h"
#include "net/content_type.h"
#include "net/http_date.h"
#include "net/listener.h"
#include "net/request_head.h"
#include "net/send_file.h"
#include "net/websocket_session.h"

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Builds a Request from a parsed header, from a peer whose address reads
// `remote_addr`. Returns false for a malformed target.
bool buildRequest(const http::request<http::empty_body>& h, const std::string& remote_addr, bool loopback_peer,
                  Request& req) {
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  req.version = h.version();
  req.headers = h.base();
  req.remote_addr = remote_addr;
  req.loopback_peer = loopback_peer;
  return ParseTarget(req);
}

// The current time as an HTTP date, formatted once a second per thread.
const std::string& nowAsHttpDate() {
  thread_local std::time_t formatted_at = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != formatted_at) {
    text = FormatHttpDate(now);
    formatted_at = now;
  }
  return text;
}

// Names a body's type when its handler did not.
void finishHeaders(const Request& req, Response& res) {
  const bool has_body = res.BodyLength() > 0;
  if (has_body && !res.fixed_fields && res.headers.find(http::field::content_type) == res.headers.end() &&
      res.status != 304 && res.status != 204) {
    std::string_view head;
    if (res.body.kind == ResponseBody::Kind::kText) {
      head = res.text;
    } else if (res.body.kind == ResponseBody::Kind::kShared) {
      head = std::string_view(*res.body.shared).substr(res.body.offset, res.body.length);
    }
    if (!head.empty()) res.headers.set(http::field::content_type, SniffContentType(head));
  }
  (void)req;
}

// How long, and how many bytes, a connection that is being closed after an
// early answer keeps draining what the client still sends.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr uint64_t kLingerBytes = 4 << 20;
// A kept-alive connection's read buffer above this capacity is given back
// before the connection waits for its next request.
constexpr size_t kIdleBufferKeep = 8 * 1024;
// The first read of a kept-alive connection's next request.
constexpr size_t kFirstRead = 4 * 1024;
// How long after a connection that held much memory ends its memory is
// given back to the system (connections often end in bursts).
constexpr auto kTrimDelay = std::chrono::milliseconds(500);

constexpr std::string_view kBusyReply =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n503 Service Unavailable";
constexpr std::string_view kServerErrorReply =
    "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n500 Internal Server Error";

// Writes a fixed reply (a text that lives for the whole program).
asio::awaitable<bool> writeRaw(beast::tcp_stream& stream, std::string_view text, std::chrono::milliseconds stall) {
  stream.expires_after(stall);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(text.data(), text.size()), kTuple);
  (void)n;
  co_return !ec;
}

// Ends a connection whose client may still be sending the request that was
// just answered: stops sending, then reads and drops the client's bytes for a
// short while (and up to a bound), so that closing with unread bytes does not
// reset the connection before the client has read the answer.
asio::awaitable<void> lingeringClose(beast::tcp_stream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  stream.expires_after(kLingerTime);
  std::array<char, 16 * 1024> sink;
  uint64_t drained = 0;
  while (drained < kLingerBytes) {
    auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
    if (rec) break;
    drained += n;
  }
  stream.socket().close(ec);
}

// Writes a fixed reply and ends the connection as lingeringClose does.
// (The awaited result is held in a variable: with the co_await in the if
// condition, g++ 12 built code that wrote nothing and then crashed.)
asio::awaitable<void> answerAndClose(beast::tcp_stream& stream, std::string_view text,
                                     std::chrono::milliseconds stall) {
  const bool written = co_await writeRaw(stream, text, stall);
  if (written) co_await lingeringClose(stream);
}

// Reads the rest of a body, each read bounded by `stall`. Returns false when
// the body could not be read whole.
template <typename Parser>
asio::awaitable<bool> readBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                               std::chrono::milliseconds stall) {
  while (!parser.is_done()) {
    stream.expires_after(stall);
    auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, kTuple);
    (void)n;
    if (ec) co_return false;
  }
  stream.expires_never();
  co_return true;
}

// Reads the body that `head` announces into `req`: into memory when short,
// otherwise into a temporary file that goes with the Request. Returns false
// when the connection must close (the reply, if any, has been sent).
asio::awaitable<bool> readRequestBody(beast::tcp_stream& stream, beast::flat_buffer& buffer, HeadParser& head,
                                      Request& req, const ServerLimits& limits) {
  if (BodyFitsInMemory(head)) {
    http::request_parser<http::string_body> parser(std::move(head));
    if (!co_await readBody(stream, buffer, parser, limits.stall_timeout)) co_return false;
    req.body = std::move(parser.get().body());
    co_return true;
  }
  auto spool = base::NewTempFile("body");
  if (!spool) {
    base::ConsoleError("http: spooling a request body", spool.message());
    co_await answerAndClose(stream, kServerErrorReply, limits.stall_timeout);
    co_return false;
  }
  req.body_file = spool->path;  // removes the file on every way out
  http::request_parser<http::file_body> parser(std::move(head));
  beast::file file;
  file.native_handle(spool->fd.release());  // the body file closes it
  beast::error_code ec;
  parser.get().body().reset(std::move(file), ec);
  const bool read = !ec && co_await readBody(stream, buffer, parser, limits.stall_timeout);
  parser.get().body().close();
  co_return read;
}

// Runs the handler for one request and fills `res`: its quick step on this
// thread first, when it has one, then the handler where the route says.
// REQUIRES: mux.Guarded(req, match, res) has let the request through.
asio::awaitable<void> dispatch(const Mux::Match& match, base::WorkPool& pool, const Request& req, Response& res) {
  if (!match.redirect.empty()) {
    Redirect(req, res, match.redirect, 301);
    co_return;
  }
  if (!match.route || !match.route->fn) {
    if (match.route && match.route->websocket) {
      PlainError(res, 400, "Bad Request");
    } else {
      PlainError(res, 404, "404 page not found");
    }
    co_return;
  }
  const Route& route = *match.route;
  // What the guard added for the answer to carry; a handler that starts its
  // answer over (after a failure, say) must not lose it.
  const Headers guard_headers = res.headers;
  // Runs one step; returns its result, or true after a failure (answered 500).
  auto guarded = [&req, &res](auto&& step) -> bool {
    try {
      return step();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "handler %s: %s\n", req.path.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "handler %s: unknown failure\n", req.path.c_str());
    }
    res = Response{};
    PlainError(res, 500, "Internal Server Error");
    return true;
  };
  auto handler = [&route, &req, &res] {
    route.fn(req, res);
    return true;
  };
  const bool answered = guarded([&route, &req, &res] { return route.quick && route.quick(req, res); });
  if (!answered) {
    if (route.run_on == RunOn::kIoThread) {
      guarded(handler);
    } else {
      auto on_pool = [&guarded, &handler] { return guarded(handler); };
      co_await RunBlocking(pool, on_pool);
    }
  }
  if (guard_headers.begin() == guard_headers.end()) co_return;
  for (const auto& field : guard_headers) {
    if (res.headers.find(field.name_string()) == res.headers.end()) {
      res.headers.insert(field.name_string(), field.value());
    }
  }
}


}  // namespace

struct Server::SessionThreads {
  explicit SessionThreads(unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      contexts.push_back(std::make_unique<asio::io_context>(1));
      guards.emplace_back(contexts.back()->get_executor());
    }
    for (auto& ctx : contexts) {
      threads.emplace_back([&ctx = *ctx] {
        BlockPipeSignal();
        base::RunIoContext(ctx);
      });
    }
  }
  ~SessionThreads() { StopAndJoin(); }

  // The context for the next connection, in turn.
  asio::io_context& Next() { return *contexts[next.fetch_add(1, std::memory_order_relaxed) % contexts.size()]; }

  void StopAndJoin() {
    for (auto& ctx : contexts) ctx->stop();
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  std::vector<std::thread> threads;
  std::atomic<size_t> next{0};
};

namespace {

// What the accept loop and every connection of one server share.
struct Acceptance : std::enable_shared_from_this<Acceptance> {
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<const Mux> mux;
  base::WorkPool* pool = nullptr;  // runs the handlers and WebSocket callbacks that may block
  ServerLimits limits;
  std::shared_ptr<Server::SessionThreads> sessions;  // null: connections stay on the accepting context
  std::atomic<bool> trim_pending{false};

  // Freed buffers of closed connections (up to a head allowance or a body
  // each) would otherwise stay with the process after a burst of large
  // requests: a while after such a connection ends, free memory goes back to
  // the system. One pending at a time. Any thread.
  void ReleaseMemorySoon(const asio::any_io_executor& ex) {
#ifdef __GLIBC__
    if (trim_pending.exchange(true)) return;
    auto timer = std::make_shared<asio::steady_timer>(ex, kTrimDelay);
    timer->async_wait([timer, self = shared_from_this()](const beast::error_code&) {
      self->trim_pending = false;
      ::malloc_trim(0);
    });
#else
    (void)ex;
#endif
  }
};

bool hasNoBody(unsigned status) { return status == 304 || status == 204 || (status >= 100 && status < 200); }

void appendNumber(std::string& out, uint64_t n) {
  char digits[20];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

// Writes the head of `res` in wire form into `out` (whose capacity is kept
// from answer to answer): status line, the fixed fields, the handler's
// fields, then Date (unless the handler set one), Content-Length (for
// statuses that have a body) and the Connection field the keep-alive choice
// needs. Content-Length and Connection fields of the handler are not sent:
// the server writes its own.
void writeHead(std::string& out, unsigned version, const Response& res, bool keep_alive) {
  out.clear();
  out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  appendNumber(out, res.status);
  out += ' ';
  out += http::obsolete_reason(http::int_to_status(res.status));
  out += "\r\n";
  if (res.fixed_fields) out += *res.fixed_fields;
  bool has_date = false;
  for (const auto& field : res.headers) {
    const http::field name = field.name();
    if (name == http::field::content_length || name == http::field::connection) continue;
    has_date = has_date || name == http::field::date;
    appendField(out, field.name_string(), field.value());
  }
  if (!has_date) appendField(out, "Date", nowAsHttpDate());
  if (!hasNoBody(res.status)) {
    out += "Content-Length: ";
    appendNumber(out, res.BodyLength());
    out += "\r\n";
  }
  if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  if (version != 10 && !keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
}

// Writes `head` and then `body` (gathered, so that a short answer takes one
// write), each write bounded by `stall`. Returns false when the connection
// failed.
asio::awaitable<bool> writeGathered(beast::tcp_stream& stream, std::string_view head, std::string_view body,
                                    std::chrono::milliseconds stall) {
  size_t done = 0;
  const size_t total = head.size() + body.size();
  while (done < total) {
    std::array<asio::const_buffer, 2> buffers;
    if (done < head.size()) {
      buffers = {asio::buffer(head.substr(done)), asio::buffer(body)};
    } else {
      buffers = {asio::buffer(body.substr(done - head.size())), asio::const_buffer()};
    }
    stream.expires_after(stall);
    auto [ec, n] = co_await stream.async_write_some(buffers, kTuple);
    if (ec) co_return false;
    done += n;
  }
  co_return true;
}

// Writes a reply whose head is `head`, each write bounded by `stall`; only
// the head when `head_only`. A file body goes with sendfile. Returns false
// when the connection failed.
asio::awaitable<bool> writeResponse(beast::tcp_stream& stream, std::string_view head, const Response& res,
                                    bool head_only, std::chrono::milliseconds stall) {
  const ResponseBody& body = res.body;
  if (head_only) {
    const bool sent = co_await writeGathered(stream, head, {}, stall);
    co_return sent;
  }
  switch (body.kind) {
    case ResponseBody::Kind::kFile: {
      if (!body.file) co_return false;
      const bool sent = co_await SendHeadAndFile(stream.socket(), head, body.file->fd(), body.offset, body.length,
                                                 stall);
      co_return sent;
    }
    case ResponseBody::Kind::kShared: {
      const std::string_view bytes = std::string_view(*body.shared).substr(body.offset, body.length);
      const bool sent = co_await writeGathered(stream, head, bytes, stall);
      co_return sent;
    }
    case ResponseBody::Kind::kText:
      break;
  }
  const bool sent = co_await writeGathered(stream, head, res.text, stall);
  co_return sent;
}

// Waits for the next request of a kept-alive connection: true when its first
// bytes are in `buffer`, false when the connection is over (closed, idle too
// long, or evicted).
asio::awaitable<bool> awaitNextRequest(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                       ConnectionTable::Slot& slot, const ServerLimits& limits) {
  if (buffer.capacity() > kIdleBufferKeep) buffer.shrink_to_fit();
  slot.BeginWait();
  if (buffer.size() > 0) co_return true;  // pipelined
  stream.expires_after(limits.idle_timeout);
  auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kFirstRead), kTuple);
  if (ec) {
    slot.EndWait();
    co_return false;
  }
  buffer.commit(n);
  co_return true;
}

// One connection as its steps see it. Lives in serveConnection's frame.
struct Connection {
  Connection(beast::tcp_stream& stream, const tcp::endpoint& peer, ConnectionTable::Slot& slot, const Mux& mux,
             base::WorkPool& pool, const ServerLimits& limits)
      : stream(stream),
        peer(peer),
        remote_addr(FormatEndpoint(peer)),
        loopback_peer(Unmapped(peer.address()).is_loopback()),
        slot(slot),
        mux(mux),
        pool(pool),
        limits(limits) {}
  beast::tcp_stream& stream;
  tcp::endpoint peer;
  std::string remote_addr;  // as Request::remote_addr gives it
  bool loopback_peer;
  ConnectionTable::Slot& slot;
  const Mux& mux;
  base::WorkPool& pool;
  const ServerLimits& limits;
  beast::flat_buffer buffer{kReadBufferLimit};
  std::string head;        // the head of the answer being written
  bool held_much = false;  // its buffers grew large at some point
};

// Reads the next request head into `head` within the head time. Returns
// false when the connection is over: closed, evicted while it waited, or a
// faulty head (which has been answered).
asio::awaitable<bool> readHead(Connection& c, HeadParser& head) {
  // A new connection has been waiting since it was admitted.
  c.stream.expires_after(c.limits.head_timeout);
  ConfigureHeadParser(head);
  beast::error_code ec;
  try {
    auto [rec, n] = co_await http::async_read_header(c.stream, c.buffer, head, kTuple);
    (void)n;
    ec = rec;
  } catch (const std::length_error&) {  // a field too large to store
    ec = http::error::header_limit;
  }
  c.held_much = c.held_much || c.buffer.capacity() > kIdleBufferKeep;
  if (!c.slot.EndWait()) co_return false;  // its place went to a newer connection
  const HeadFault fault = ClassifyHeadError(ec);
  if (fault == HeadFault::kClosed) co_return false;
  if (fault != HeadFault::kNone) {
    co_await answerAndClose(c.stream, HeadFaultReply(fault), c.limits.stall_timeout);
    co_return false;
  }
  c.stream.expires_never();
  co_return true;
}

enum class Upgrade { kNotRouted, kRefused, kHandedOver };

// For an upgrade request to a WebSocket route: hands the connection over to
// the route's endpoint, or answers 403 when the endpoint's origin rule or
// the server-wide guard refuses. kHandedOver leaves `c.stream` moved from.
asio::awaitable<Upgrade> upgradeToWebSocket(Connection& c, HeadParser& head, Request& req, const Mux::Match& match) {
  if (!match.route || !match.route->websocket) co_return Upgrade::kNotRouted;
  // The endpoint's own origin rule speaks first (it may log why it
  // refuses), then the server-wide guard.
  Response refused;
  if (!match.route->websocket->CheckOrigin(req) || c.mux.Guarded(req, match, refused)) {
    co_await writeRaw(c.stream,
                      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
                      "Connection: close\r\n\r\nForbidden\n",
                      c.limits.stall_timeout);
    co_return Upgrade::kRefused;
  }
  auto upgrade = head.release();
  StartWebSocket(std::move(c.stream), std::move(upgrade), std::move(req), match.route->websocket, c.pool);
  co_return Upgrade::kHandedOver;
}

// Reads the body the head announces into `req` (in memory or spooled),
// first answering "100 Continue" when the client waits for it. Returns false
// when the connection must close.
asio::awaitable<bool> receiveBody(Connection& c, HeadParser& head, Request& req) {
  if (head.get()[http::field::expect] == "100-continue") {
    const bool sent = co_await writeRaw(c.stream, "HTTP/1.1 100 Continue\r\n\r\n", c.limits.stall_timeout);
    if (!sent) co_return false;
  }
  if (!co_await readRequestBody(c.stream, c.buffer, head, req, c.limits)) co_return false;
  c.held_much = c.held_much || req.body.size() > kIdleBufferKeep;
  co_return true;
}

// Runs the handler (unless the guard already answered in `res`) and names
// the body's type when the handler did not. Returns false when a handler or
// a header failed; the failure has been reported.
asio::awaitable<bool> buildReply(const Mux::Match& match, base::WorkPool& pool, const Request& req, Response& res,
                                 bool refused) {
  try {
    if (!refused) co_await dispatch(match, pool, req, res);
    finishHeaders(req, res);
    co_return true;
  } catch (...) {
    base::ReportTaskFailure("http: " + req.method + " " + req.target.substr(0, 200), std::current_exception());
  }
  co_return false;
}

// Answers one request: runs the handler, writes the reply (only its head
// for HEAD and body-less statuses). Returns whether the connection may carry
// another request; when not, it has been ended (lingering while the client
// may still send an unread body).
asio::awaitable<bool> reply(Connection& c, const Mux::Match& match, const Request& req, Response& res, bool refused,
                            bool keep_alive, bool body_unread) {
  const bool built = co_await buildReply(match, c.pool, req, res, refused);
  keep_alive = keep_alive && !res.close_connection;
  if (!built) {
    co_await answerAndClose(c.stream, kServerErrorReply, c.limits.stall_timeout);
    co_return false;
  }
  writeHead(c.head, req.version, res, keep_alive);
  c.held_much = c.held_much || res.BodyLength() > kIdleBufferKeep;
  const bool head_only = req.method == "HEAD" || hasNoBody(res.status);
  if (!co_await writeResponse(c.stream, c.head, res, head_only, c.limits.stall_timeout)) co_return false;
  if (keep_alive) co_return true;
  if (body_unread) co_await lingeringClose(c.stream);
  co_return false;
}

// Serves requests on one connection until it closes, goes idle too long,
// is evicted or is handed over to a WebSocket endpoint.
asio::awaitable<void> serveConnection(std::shared_ptr<beast::tcp_stream> stream_owner, tcp::endpoint peer,
                                      std::shared_ptr<ConnectionTable::Slot> slot, std::shared_ptr<Acceptance> acc) {
  Connection c(*stream_owner, peer, *slot, *acc->mux, *acc->pool, acc->limits);
  for (bool first = true;; first = false) {
    if (!first && !co_await awaitNextRequest(c.stream, c.buffer, c.slot, c.limits)) break;
    HeadParser head;
    if (!co_await readHead(c, head)) break;
    Request req;
    if (!buildRequest(head.get(), c.remote_addr, c.loopback_peer, req)) {
      co_await answerAndClose(c.stream, HeadFaultReply(HeadFault::kMalformed), c.limits.stall_timeout);
      break;
    }
    const Mux::Match match = c.mux.Resolve(req);
    if (beast::websocket::is_upgrade(head.get())) {
      const Upgrade upgrade = co_await upgradeToWebSocket(c, head, req, match);
      if (upgrade == Upgrade::kHandedOver) co_return;
      if (upgrade == Upgrade::kRefused) break;
    }
    // The guard decides from the head: a refused request's body is never
    // read, and the connection closes after the answer.
    Response res;
    const bool refused = c.mux.Guarded(req, match, res);
    const bool body_unread = refused && !head.is_done();
    const bool keep_alive = head.get().keep_alive() && !body_unread;
    if (!refused && !head.is_done() && !co_await receiveBody(c, head, req)) break;
    const bool again = co_await reply(c, match, req, res, refused, keep_alive, body_unread);
    if (!again) break;
  }
  beast::error_code ignored;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (c.held_much) acc->ReleaseMemorySoon(c.stream.get_executor());
}

// Answers a connection that finds the table full and closes it, without
// waiting on the client.
void refuseBusy(tcp::socket& socket) {
  beast::error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(kBusyReply.data(), kBusyReply.size()), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// The connection moved to the next session thread's context.
tcp::socket rehome(tcp::socket socket, Server::SessionThreads& sessions, beast::error_code& ec) {
  const auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return socket;
  const tcp::socket::native_handle_type fd = socket.release(ec);
  if (ec) return socket;
  return tcp::socket(sessions.Next(), protocol, fd);
}

void startConnection(tcp::socket accepted, const std::shared_ptr<Acceptance>& acc) {
  beast::error_code ec;
  const tcp::endpoint peer = accepted.remote_endpoint(ec);
  if (ec) return;
  tcp::socket socket = acc->sessions ? rehome(std::move(accepted), *acc->sessions, ec) : std::move(accepted);
  if (ec) return;
  const auto ex = socket.get_executor();
  auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
  // Eviction cancels the connection's pending read on its own strand.
  auto slot = acc->table->Admit([ex, weak = std::weak_ptr<beast::tcp_stream>(stream)] {
    asio::post(ex, [weak] {
      if (auto s = weak.lock()) {
        beast::error_code ignored;
        s->socket().cancel(ignored);
      }
    });
  });
  if (!slot) {
    refuseBusy(stream->socket());
    return;
  }
  asio::co_spawn(ex, serveConnection(std::move(stream), peer, std::move(slot), acc),
                 [where = "http: connection " + FormatEndpoint(peer)](std::exception_ptr failure) {
                   base::ReportTaskFailure(where, failure);
                 });
}

}  // namespace

Server::Server(asio::io_context& ioc, std::shared_ptr<const Mux> mux, base::WorkPool& pool, ServerLimits limits,
               unsigned session_threads)
    : ioc_(ioc), mux_(std::move(mux)), pool_(pool), limits_(limits) {
  if (session_threads > 0) sessions_ = std::make_shared<SessionThreads>(session_threads);
}

Server::~Server() {
  if (sessions_) sessions_->StopAndJoin();
}

base::Status Server::Listen(unsigned short port) {
  if (auto folder = base::TempFolder(); !folder) std::printf("%s\n", folder.message().c_str());
  auto listener = std::make_unique<Listener>(ioc_, "http");
  if (auto bound = listener->Bind(port); !bound) return bound;
  listener_ = std::move(listener);
  return base::Status::Ok();
}

unsigned short Server::Port() const { return listener_ ? listener_->Port() : 0; }

void Server::Start() {
  // Half the descriptors at most: the rest serve the proxy, scans, load tests.
  size_t cap = std::max<size_t>(limits_.max_connections, 1);
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    cap = std::min<size_t>(cap, std::max<size_t>(16, size_t(lim.rlim_cur / 2)));
  }
  auto acc = std::make_shared<Acceptance>();
  acc->table = std::make_shared<ConnectionTable>(cap, limits_.evict_grace);
  acc->mux = mux_;
  acc->pool = &pool_;
  acc->limits = limits_;
  acc->sessions = sessions_;
  listener_->Start([acc](tcp::socket socket) { startConnection(std::move(socket), acc); },
                   [acc] { acc->table->EvictOldest(); });
}

void Server::Stop() {
  if (listener_) listener_->Close();
  if (sessions_) sessions_->StopAndJoin();
}

}  // namespace wm::net
