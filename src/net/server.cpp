#include "net/server.h"

#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>

#include "net/blocking.h"
#include "net/content_type.h"
#include "net/websocket_session.h"
#include "net/wire_body.h"

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr uint64_t kMemoryBodyLimit = 1 << 20;
constexpr uint32_t kHeaderLimit = 1 << 20;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::string httpDate() {
  char buf[64];
  std::time_t now = std::time(nullptr);
  std::tm tm;
  gmtime_r(&now, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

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

std::string tempBodyPath() {
  static std::atomic<uint64_t> counter{0};
  auto dir = std::filesystem::temp_directory_path();
  return (dir / ("wickmere-body-" + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1))))
      .string();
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
    res.headers.set(http::field::date, httpDate());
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

asio::awaitable<void> writeRaw(beast::tcp_stream& stream, std::string text) {
  co_await asio::async_write(stream, asio::buffer(text), kTuple);
}

// Runs the handler for one request and fills `res`.
asio::awaitable<void> dispatch(const Mux& mux, const Request& req, Response& res) {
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
    co_await RunBlocking(call);
  }
}

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<const Mux> mux) {
  beast::error_code peer_ec;
  const tcp::endpoint peer = socket.remote_endpoint(peer_ec);
  if (peer_ec) co_return;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;

  for (;;) {
    http::request_parser<http::empty_body> head;
    head.header_limit(kHeaderLimit);
    head.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, head, kTuple);
    (void)n;
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted) {
      break;
    }
    if (ec) {
      const bool too_big = ec == http::error::header_limit;
      co_await writeRaw(stream, too_big ? "HTTP/1.1 431 Request Header Fields Too Large\r\n"
                                          "Content-Type: text/plain; charset=utf-8\r\n"
                                          "Connection: close\r\n\r\n431 Request Header Fields Too Large"
                                        : "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; "
                                          "charset=utf-8\r\nConnection: close\r\n\r\n400 Bad Request");
      break;
    }

    Request req;
    if (!buildRequest(head.get(), peer, req)) {
      co_await writeRaw(stream,
                        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
                        "Connection: close\r\n\r\n400 Bad Request");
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
                            "Connection: close\r\n\r\nForbidden\n");
          break;
        }
        auto upgrade = head.release();
        StartWebSocket(std::move(stream), std::move(upgrade), std::move(req), match.route->websocket);
        co_return;
      }
    }

    if (head.get()[http::field::expect] == "100-continue" && !head.is_done()) {
      co_await writeRaw(stream, "HTTP/1.1 100 Continue\r\n\r\n");
    }

    bool keep_alive = head.get().keep_alive();
    if (!head.is_done()) {
      const auto length = head.content_length();
      if (length && *length <= kMemoryBodyLimit) {
        http::request_parser<http::string_body> body_parser(std::move(head));
        auto [bec, bn] = co_await http::async_read(stream, buffer, body_parser, kTuple);
        (void)bn;
        if (bec) break;
        req.body = std::move(body_parser.get().body());
      } else {
        http::request_parser<http::file_body> file_parser(std::move(head));
        const std::string path = tempBodyPath();
        beast::error_code fec;
        file_parser.get().body().open(path.c_str(), beast::file_mode::write_new, fec);
        if (fec) {
          co_await writeRaw(stream,
                            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
          break;
        }
        req.body_file = std::shared_ptr<const std::string>(new std::string(path), [](const std::string* p) {
          ::unlink(p->c_str());
          delete p;
        });
        auto [bec, bn] = co_await http::async_read(stream, buffer, file_parser, kTuple);
        (void)bn;
        file_parser.get().body().close();
        if (bec) break;
      }
    }

    Response res;
    co_await dispatch(*mux, req, res);
    finishHeaders(req, res);
    keep_alive = keep_alive && !res.close_connection;

    http::response<WireBody> out;
    out.version(req.version);
    out.result(res.status);
    for (const auto& field : res.headers) out.insert(field.name_string(), field.value());
    out.body().body = std::move(res.body);
    out.body().text = std::move(res.text);
    out.keep_alive(keep_alive);
    const bool no_body = res.status == 304 || res.status == 204 || (res.status >= 100 && res.status < 200);
    if (!no_body) out.content_length(WireBody::size(out.body()));
    if (req.method == "HEAD" || no_body) {
      http::response_serializer<WireBody> sr(out);
      auto [wec, wn] = co_await http::async_write_header(stream, sr, kTuple);
      (void)wn;
      if (wec) break;
    } else {
      auto [wec, wn] = co_await http::async_write(stream, out, kTuple);
      (void)wn;
      if (wec) break;
    }
    if (!keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, std::shared_ptr<const Mux> mux) {
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: keep serving the connections we have.
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serveConnection(std::move(socket), mux), asio::detached);
  }
}

}  // namespace

Server::Server(asio::io_context& ioc, std::shared_ptr<const Mux> mux) : ioc_(ioc), mux_(std::move(mux)) {}

base::Status Server::Listen(unsigned short port) {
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
  asio::co_spawn(ioc_, acceptLoop(*acceptor_, mux_), asio::detached);
}

}  // namespace wm::net
