#include "net/server.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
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

#include "base/task_guard.h"
#include "base/temp_files.h"
#include "net/blocking.h"
#include "net/connection_table.h"
#include "net/content_type.h"
#include "net/http_date.h"
#include "net/request_head.h"
#include "net/websocket_session.h"
#include "net/wire_body.h"

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string formatRemote(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6()) {
    const auto v6 = addr.to_v6();
    if (v6.is_v4_mapped()) {
      return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string() + ":" +
             std::to_string(ep.port());
    }
    return "[" + v6.to_string() + "]:" + std::to_string(ep.port());
  }
  return addr.to_string() + ":" + std::to_string(ep.port());
}

bool isLoopback(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  if (addr.is_v6()) {
    const auto v6 = addr.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
    return v6.is_loopback();
  }
  return addr.is_loopback();
}

// Builds a Request from a parsed header. Returns false for a malformed target.
bool buildRequest(const http::request<http::empty_body>& h, const tcp::endpoint& peer, Request& req) {
  req.method = std::string(h.method_string());
  req.target = std::string(h.target());
  req.version = h.version();
  req.headers = h.base();
  req.remote_addr = formatRemote(peer);
  req.loopback_peer = isLoopback(peer);
  return ParseTarget(req);
}

void finishHeaders(const Request& req, Response& res) {
  if (res.headers.find(http::field::date) == res.headers.end()) {
    res.headers.set(http::field::date, FormatHttpDate(std::time(nullptr)));
  }
  const bool has_body = res.BodyLength() > 0;
  if (has_body && res.headers.find(http::field::content_type) == res.headers.end() &&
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
    co_await writeRaw(stream, kServerErrorReply, limits.stall_timeout);
    co_await lingeringClose(stream);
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

// Runs the handler for one request and fills `res`.
asio::awaitable<void> dispatch(const Mux& mux, base::WorkPool& pool, const Request& req, Response& res) {
  if (mux.Guarded(req, res)) co_return;
  const auto match = mux.Resolve(req);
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
  auto call = [&route, &req, &res]() -> bool {
    try {
      route.fn(req, res);
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "handler %s: %s\n", req.path.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "handler %s: unknown failure\n", req.path.c_str());
    }
    res = Response{};
    PlainError(res, 500, "Internal Server Error");
    return false;
  };
  if (route.run_on == RunOn::kIoThread) {
    call();
  } else {
    co_await RunBlocking(pool, call);
  }
}


// What the accept loop and every connection of one server share.
struct Acceptance : std::enable_shared_from_this<Acceptance> {
  std::shared_ptr<ConnectionTable> table;
  std::shared_ptr<const Mux> mux;
  base::WorkPool* pool = nullptr;  // runs the handlers and WebSocket callbacks that may block
  ServerLimits limits;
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

// The reply in wire form. May throw for a header the field store cannot hold.
http::response<WireBody> wireResponse(const Request& req, Response& res, bool keep_alive) {
  http::response<WireBody> out;
  out.version(req.version);
  out.result(res.status);
  for (const auto& field : res.headers) out.insert(field.name_string(), field.value());
  out.body().body = std::move(res.body);
  out.body().text = std::move(res.text);
  out.keep_alive(keep_alive);
  return out;
}

bool hasNoBody(unsigned status) { return status == 304 || status == 204 || (status >= 100 && status < 200); }

// Writes a reply, each write bounded by `stall`; only the head when
// `head_only`. Returns false when the connection failed.
asio::awaitable<bool> writeResponse(beast::tcp_stream& stream, http::response<WireBody>& out, bool head_only,
                                    std::chrono::milliseconds stall) {
  http::response_serializer<WireBody> sr(out);
  if (head_only) {
    stream.expires_after(stall);
    auto [ec, n] = co_await http::async_write_header(stream, sr, kTuple);
    (void)n;
    co_return !ec;
  }
  while (!sr.is_done()) {
    stream.expires_after(stall);
    auto [ec, n] = co_await http::async_write_some(stream, sr, kTuple);
    (void)n;
    if (ec) co_return false;
  }
  co_return true;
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

asio::awaitable<void> serveConnection(std::shared_ptr<beast::tcp_stream> stream_owner, tcp::endpoint peer,
                                      std::shared_ptr<ConnectionTable::Slot> slot, std::shared_ptr<Acceptance> acc) {
  beast::tcp_stream& stream = *stream_owner;
  const std::shared_ptr<const Mux>& mux = acc->mux;
  const ServerLimits& limits = acc->limits;
  beast::flat_buffer buffer(kReadBufferLimit);
  bool held_much = false;  // this connection's buffers grew large

  for (bool first = true;; first = false) {
    if (!first && !co_await awaitNextRequest(stream, buffer, *slot, limits)) break;
    // A new connection has been waiting since it was admitted.
    stream.expires_after(limits.head_timeout);
    HeadParser head;
    ConfigureHeadParser(head);
    beast::error_code ec;
    try {
      auto [rec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
      (void)n;
      ec = rec;
    } catch (const std::length_error&) {  // a field too large to store
      ec = http::error::header_limit;
    }
    held_much = held_much || buffer.capacity() > kIdleBufferKeep;
    if (!slot->EndWait()) break;  // its place went to a newer connection
    const HeadFault fault = ClassifyHeadError(ec);
    if (fault == HeadFault::kClosed) break;
    if (fault != HeadFault::kNone) {
      if (co_await writeRaw(stream, HeadFaultReply(fault), limits.stall_timeout)) co_await lingeringClose(stream);
      break;
    }
    stream.expires_never();

    Request req;
    if (!buildRequest(head.get(), peer, req)) {
      if (co_await writeRaw(stream, HeadFaultReply(HeadFault::kMalformed), limits.stall_timeout)) {
        co_await lingeringClose(stream);
      }
      break;
    }

    if (beast::websocket::is_upgrade(head.get())) {
      const auto match = mux->Resolve(req);
      if (match.route && match.route->websocket) {
        // The endpoint's own origin rule speaks first (it may log why it
        // refuses), then the server-wide guard.
        Response refused;
        if (!match.route->websocket->CheckOrigin(req) || mux->Guarded(req, refused)) {
          co_await writeRaw(stream,
                            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Connection: close\r\n\r\nForbidden\n",
                            limits.stall_timeout);
          break;
        }
        auto upgrade = head.release();
        StartWebSocket(std::move(stream), std::move(upgrade), std::move(req), match.route->websocket, *acc->pool);
        co_return;
      }
    }

    // The guard decides from the head: a refused request's body is never
    // read, and the connection closes after the answer.
    Response res;
    const bool refused = mux->Guarded(req, res);
    const bool body_unread = refused && !head.is_done();
    bool keep_alive = head.get().keep_alive() && !body_unread;
    if (!refused && !head.is_done()) {
      if (head.get()[http::field::expect] == "100-continue" &&
          !co_await writeRaw(stream, "HTTP/1.1 100 Continue\r\n\r\n", limits.stall_timeout)) {
        break;
      }
      if (!co_await readRequestBody(stream, buffer, head, req, limits)) break;
      held_much = held_much || req.body.size() > kIdleBufferKeep;
    }

    http::response<WireBody> out;
    bool built = false;
    try {
      if (!refused) co_await dispatch(*mux, *acc->pool, req, res);
      finishHeaders(req, res);
      keep_alive = keep_alive && !res.close_connection;
      out = wireResponse(req, res, keep_alive);
      built = true;
    } catch (...) {
      base::ReportTaskFailure("http: " + req.method + " " + req.target.substr(0, 200), std::current_exception());
    }
    if (!built) {
      if (co_await writeRaw(stream, kServerErrorReply, limits.stall_timeout)) co_await lingeringClose(stream);
      break;
    }
    const bool no_body = hasNoBody(out.result_int());
    if (!no_body) out.content_length(WireBody::size(out.body()));
    held_much = held_much || WireBody::size(out.body()) > kIdleBufferKeep;
    if (!co_await writeResponse(stream, out, req.method == "HEAD" || no_body, limits.stall_timeout)) break;
    if (!keep_alive) {
      if (body_unread) co_await lingeringClose(stream);
      break;
    }
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (held_much) acc->ReleaseMemorySoon(stream.get_executor());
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

void startConnection(tcp::socket socket, const std::shared_ptr<Acceptance>& acc) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;
  socket.set_option(tcp::no_delay(true), ec);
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
                 [where = "http: connection " + formatRemote(peer)](std::exception_ptr failure) {
                   base::ReportTaskFailure(where, failure);
                 });
}

bool outOfDescriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == beast::error_code(ENFILE, asio::error::get_system_category());
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, std::shared_ptr<Acceptance> acc) {
  asio::steady_timer pause(acceptor.get_executor());
  std::chrono::milliseconds backoff{0};
  while (acceptor.is_open()) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kTuple);
    if (!ec) {
      backoff = std::chrono::milliseconds(0);
      startConnection(std::move(socket), acc);
      continue;
    }
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec == asio::error::connection_aborted) continue;
    // Out of descriptors (or memory): the pending connection stays ready, so
    // accepting again at once would spin. Free what can be freed and pause,
    // longer while it lasts; the connections we have keep being served.
    if (outOfDescriptors(ec)) acc->table->EvictOldest();
    if (backoff.count() == 0) {
      base::ConsoleError("http: accept", ec.message());
    }
    backoff = std::min<std::chrono::milliseconds>(std::max<std::chrono::milliseconds>(backoff * 2, std::chrono::milliseconds(10)),
                                                  std::chrono::seconds(1));
    pause.expires_after(backoff);
    co_await pause.async_wait(kTuple);
  }
}

void spawnAcceptLoop(tcp::acceptor& acceptor, std::shared_ptr<Acceptance> acc) {
  asio::co_spawn(acceptor.get_executor(), acceptLoop(acceptor, acc), [&acceptor, acc](std::exception_ptr failure) {
    if (!failure) return;
    base::ReportTaskFailure("http: accept loop", failure);
    if (acceptor.is_open()) spawnAcceptLoop(acceptor, acc);
  });
}

}  // namespace

Server::Server(asio::io_context& ioc, std::shared_ptr<const Mux> mux, base::WorkPool& pool, ServerLimits limits)
    : ioc_(ioc), mux_(std::move(mux)), pool_(pool), limits_(limits) {}

base::Status Server::Listen(unsigned short port) {
  if (auto folder = base::TempFolder(); !folder) std::printf("%s\n", folder.message().c_str());
  beast::error_code ec;
  auto acceptor = std::make_unique<tcp::acceptor>(ioc_);
  tcp::endpoint ep(asio::ip::address_v6::any(), port);
  acceptor->open(ep.protocol(), ec);
  if (!ec) acceptor->set_option(asio::ip::v6_only(false), ec);
  if (ec) {
    acceptor = std::make_unique<tcp::acceptor>(ioc_);
    ep = tcp::endpoint(asio::ip::address_v4::any(), port);
    acceptor->open(ep.protocol(), ec);
  }
  if (ec) return base::Err("listen tcp :" + std::to_string(port) + ": " + ec.message());
  acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  acceptor->bind(ep, ec);
  if (ec) return base::Err("listen tcp :" + std::to_string(port) + ": bind: " + ec.message());
  acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Err("listen tcp :" + std::to_string(port) + ": " + ec.message());
  acceptor_ = std::move(acceptor);
  return base::Status::Ok();
}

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
  spawnAcceptLoop(*acceptor_, std::move(acc));
}

void Server::Stop() {
  if (!acceptor_) return;
  beast::error_code ignored;
  acceptor_->close(ignored);
}

}  // namespace wm::net
