#include "net/websocket.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <mutex>
#include <vector>

#include "base/ascii.h"
#include "base/work_pool.h"
#include "net/websocket_session.h"

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr size_t kMaxQueuedBytes = 64 << 20;
constexpr size_t kMaxInbox = 16;

// One WebSocket session. Socket operations run on the connection's strand
// (the stream's executor); endpoint callbacks run on the work pool, one at a
// time and in order.
class Session : public WebSocketConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(beast::tcp_stream stream, http::request<http::empty_body> upgrade, Request req,
          std::shared_ptr<WebSocketEndpoint> endpoint)
      : ws_(std::move(stream)), upgrade_(std::move(upgrade)), req_(std::move(req)), endpoint_(std::move(endpoint)) {}

  void Start() {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        self->open_ = false;
        return;
      }
      self->onPool([self] { self->endpoint_->OnOpen(self); }, [self] { self->readNext(); });
    });
  }

  bool Send(std::string text) override {
    if (!open_) return false;
    const size_t size = text.size();
    if (queued_bytes_.fetch_add(size) + size > kMaxQueuedBytes) {
      queued_bytes_.fetch_sub(size);
      return false;
    }
    // Messages sent in quick succession share one hand-off to the strand.
    bool post = false;
    {
      std::lock_guard lock(outbox_mu_);
      outbox_.push_back(std::move(text));
      post = !outbox_posted_;
      outbox_posted_ = true;
    }
    if (post) asio::post(ws_.get_executor(), [self = shared_from_this()] { self->takeOutbox(); });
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

 private:
  // Moves what Send queued into the write queue (on the strand).
  void takeOutbox() {
    {
      std::lock_guard lock(outbox_mu_);
      for (auto& t : outbox_) queue_.push_back(std::move(t));
      outbox_.clear();
      outbox_posted_ = false;
    }
    if (!writing_) writeNext();
  }

  // Runs `job` on the work pool, then `then` back on the strand.
  void onPool(std::function<void()> job, std::function<void()> then) {
    base::WorkPool::Shared().Post([self = shared_from_this(), job = std::move(job), then = std::move(then)] {
      job();
      asio::post(self->ws_.get_executor(), then);
    });
  }

  // Reading goes on while a message is being handled, so that a close frame
  // or a dropped connection is seen at once (IsOpen turns false) even during
  // a long OnMessage. Messages wait in the inbox and are handled in order;
  // reading pauses while kMaxInbox of them wait.
  void readNext() {
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (ec) {
        self->open_ = false;
        self->read_ended_ = true;
        if (!self->dispatching_) self->finish();
        return;
      }
      self->inbox_.push_back(beast::buffers_to_string(self->buffer_.data()));
      self->buffer_.consume(self->buffer_.size());
      if (!self->dispatching_) self->dispatchNext();
      if (self->inbox_.size() < kMaxInbox) self->readNext();
    });
  }

  void dispatchNext() {
    if (inbox_.empty() || !open_) {
      dispatching_ = false;
      inbox_.clear();
      if (read_ended_ || (!open_ && !reading_)) {
        finish();
      } else if (!reading_) {
        readNext();
      }
      return;
    }
    dispatching_ = true;
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    if (!reading_ && !read_ended_ && inbox_.size() < kMaxInbox) readNext();
    onPool([self = shared_from_this(), text = std::move(text)] { self->endpoint_->OnMessage(self, text); },
           [self = shared_from_this()] { self->dispatchNext(); });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    open_ = false;
    onPool([self = shared_from_this()] { self->endpoint_->OnClose(self); }, [] {});
  }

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
        for (const auto& t : self->queue_) self->queued_bytes_.fetch_sub(t.size());
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      self->writeNext();
    });
  }

  void startClose() {
    closing_ = false;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
  }

  websocket::stream<beast::tcp_stream> ws_;
  http::request<http::empty_body> upgrade_;
  Request req_;
  std::shared_ptr<WebSocketEndpoint> endpoint_;
  beast::flat_buffer buffer_;           // strand only
  std::atomic<bool> open_{true};
  std::atomic<size_t> queued_bytes_{0};
  std::mutex outbox_mu_;
  std::vector<std::string> outbox_;     // sent, not yet in queue_
  bool outbox_posted_ = false;          // a takeOutbox is on its way
  std::deque<std::string> queue_;       // strand only
  bool writing_ = false;                // strand only
  bool closing_ = false;                // strand only
  bool finished_ = false;               // strand only
  std::deque<std::string> inbox_;       // strand only: read, not yet handled
  bool reading_ = false;                // strand only
  bool read_ended_ = false;             // strand only
  bool dispatching_ = false;            // strand only: an OnMessage is running
};

}  // namespace

bool SameOriginOrNone(const Request& req) {
  const std::string origin = req.Header("Origin");
  if (origin.empty()) return true;
  auto url = boost::urls::parse_uri(origin);
  if (url.has_error()) return false;
  std::string host(url->encoded_host_and_port());
  return base::EqualFoldAscii(host, req.Header("Host"));
}

void StartWebSocket(beast::tcp_stream stream, http::request<http::empty_body> upgrade, Request request,
                    std::shared_ptr<WebSocketEndpoint> endpoint) {
  std::make_shared<Session>(std::move(stream), std::move(upgrade), std::move(request), std::move(endpoint))->Start();
}

}  // namespace wm::net
