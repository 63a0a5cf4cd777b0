#include "net/websocket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <deque>

#include "net/blocking.h"
#include "net/websocket_session.h"

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr size_t kMaxQueuedBytes = 64 << 20;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

class Connection : public WebSocketConnection, public std::enable_shared_from_this<Connection> {
 public:
  Connection(beast::tcp_stream stream, Request req) : ws_(std::move(stream)), req_(std::move(req)) {}

  websocket::stream<beast::tcp_stream>& ws() { return ws_; }

  bool Send(std::string text) override {
    if (!open_) return false;
    const size_t size = text.size();
    if (queued_bytes_.fetch_add(size) + size > kMaxQueuedBytes) {
      queued_bytes_.fetch_sub(size);
      return false;
    }
    asio::post(ws_.get_executor(), [self = shared_from_this(), t = std::move(text)]() mutable {
      self->queue_.push_back(std::move(t));
      if (!self->writing_) self->writeNext();
    });
    return true;
  }

  void Close() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      if (!self->open_.exchange(false)) return;
      self->closing_ = true;
      if (!self->writing_) self->startClose();
    });
  }

  bool IsOpen() const override { return open_; }
  const Request& UpgradeRequest() const override { return req_; }

  void markClosed() { open_ = false; }

 private:
  void writeNext() {
    if (queue_.empty()) {
      writing_ = false;
      if (closing_) startClose();
      return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->queued_bytes_.fetch_sub(self->queue_.front().size());
      self->queue_.pop_front();
      if (ec) {
        self->open_ = false;
        self->queue_.clear();
        self->queued_bytes_ = 0;
        self->writing_ = false;
        return;
      }
      self->writeNext();
    });
  }

  void startClose() {
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  Request req_;
  std::atomic<bool> open_{true};
  std::atomic<size_t> queued_bytes_{0};
  std::deque<std::string> queue_;  // strand only
  bool writing_ = false;           // strand only
  bool closing_ = false;           // strand only
};

}  // namespace

bool SameOriginOrNone(const Request& req) {
  const std::string origin = req.Header("Origin");
  if (origin.empty()) return true;
  auto url = boost::urls::parse_uri(origin);
  if (url.has_error()) return false;
  std::string host(url->encoded_host_and_port());
  return equalFoldAscii(host, req.Header("Host"));
}

asio::awaitable<void> RunWebSocket(beast::tcp_stream stream, http::request<http::empty_body> upgrade,
                                   Request request, std::shared_ptr<WebSocketEndpoint> endpoint) {
  stream.expires_never();
  auto conn = std::make_shared<Connection>(std::move(stream), std::move(request));
  auto& ws = conn->ws();
  ws.set_option(websocket::stream_base::timeout{
      std::chrono::seconds(30), websocket::stream_base::none(), false});
  auto [aec] = co_await ws.async_accept(upgrade, kTuple);
  if (aec) co_return;

  std::shared_ptr<WebSocketConnection> shared = conn;
  co_await RunBlocking([endpoint, shared] {
    endpoint->OnOpen(shared);
    return true;
  });
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, kTuple);
    (void)n;
    if (ec) break;
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    co_await RunBlocking([endpoint, shared, t = std::move(text)]() mutable {
      endpoint->OnMessage(shared, std::move(t));
      return true;
    });
    if (!conn->IsOpen()) break;
  }
  conn->markClosed();
  co_await RunBlocking([endpoint, shared] {
    endpoint->OnClose(shared);
    return true;
  });
}

}  // namespace wm::net
