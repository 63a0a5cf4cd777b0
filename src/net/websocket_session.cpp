#include "net/websocket_session.h"

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "base/work_pool.h"
#include "net/gather_stream.h"

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Bound on text queued for sending (a peer that stops reading).
constexpr size_t kMaxQueuedBytes = 64 << 20;
// What a waiting message costs beyond its text, so that a flood of empty
// messages is bounded too.
constexpr size_t kMessageOverhead = 64;
// A read buffer that grew beyond this for one large message is given back.
constexpr size_t kKeptBufferBytes = 64 << 10;
// How long our close handshake may take before the connection is dropped.
constexpr std::chrono::seconds kCloseGrace{5};
// A batch takes waiting messages until it holds this much (at least one
// message), so that a slow reader holds up no more than the gathering
// stream lets wait; a buffer that grew beyond it for one large message is
// given back.
constexpr size_t kBatchBytes = kGatherBytes;

// Appends `text` as one whole, unmasked text frame, as a server sends it.
void appendTextFrame(std::string& out, std::string_view text) {
  out += static_cast<char>(0x81);  // FIN, text
  const uint64_t n = text.size();
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(text);
}

// One WebSocket session.
//
// Threads. Every stream operation is started on strand_, and every
// completion comes back there; members marked [strand] are touched only on
// it. Endpoint callbacks (OnOpen, each OnMessage, OnClose) run on the work
// pool, one at a time and in that order; dispatching_ is set while one runs.
// Send, Close, IsOpen and UpgradeRequest may be called from any thread and
// touch only the members marked [any].
//
// Reading. At most one read is outstanding: maybeRead() is the only place
// that starts one, and it does nothing while reading_ is set. Reading goes on
// while a message is handled, so a close from the peer turns IsOpen() false
// at once; messages wait in the inbox and reading pauses while the inbox
// holds kInboxBytes or more.
//
// Writing. At most one write is outstanding (text messages in the order they
// were sent, then the close handshake); maybeWrite() is the only place that
// starts one. The messages that wait together leave in one write, framed
// here (see maybeWrite). The close handshake does its own reading, so no
// read of ours is outstanding while it runs.
//
// End. When reading ends (the peer closed, an error, or our close handshake
// finished) the socket is closed at once, waiting messages are dropped, and
// OnClose runs after the callback in progress has returned.
class Session : public WebSocketConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(beast::tcp_stream stream, http::request<http::empty_body> upgrade, Request req,
          std::shared_ptr<WebSocketEndpoint> endpoint, base::WorkPool& pool)
      : pool_(pool),
        strand_(strandOf(stream.get_executor())),
        ws_(std::make_unique<websocket::stream<GatherStream>>(std::move(stream), strand_)),
        close_timer_(strand_),
        upgrade_(std::move(upgrade)),
        req_(std::move(req)),
        endpoint_(std::move(endpoint)) {}

  void Start() { post("start", &Session::accept); }

  bool Send(std::string text) override {
    if (!open_) return false;
    const size_t size = text.size();
    if (queued_bytes_.fetch_add(size) + size > kMaxQueuedBytes) {
      queued_bytes_.fetch_sub(size);
      return false;
    }
    // Messages sent in quick succession share one hand-off to the strand.
    bool hand_off = false;
    {
      std::lock_guard lock(outbox_mu_);
      outbox_.push_back(std::move(text));
      hand_off = !outbox_posted_;
      outbox_posted_ = true;
    }
    if (hand_off) post("send", &Session::takeOutbox);
    return true;
  }

  void Close() override {
    if (!open_.exchange(false)) return;
    post("close", &Session::requestClose);
  }

  bool IsOpen() const override { return open_; }
  const Request& UpgradeRequest() const override { return req_; }

 private:
  // A strand, held as the executor type Beast's operations expect.
  using Strand = asio::any_io_executor;

  // The connection's own executor when it is a strand (the server makes one
  // per connection), else a new strand over it.
  static Strand strandOf(const asio::any_io_executor& ex) {
    if (ex.target<asio::strand<asio::any_io_executor>>() || ex.target<asio::strand<asio::io_context::executor_type>>()) {
      return ex;
    }
    return asio::make_strand(ex);
  }

  // Console line for a failure that ended (or would have ended) a task.
  void report(const char* where, const char* what) const {
    std::fprintf(stderr, "websocket %s: %s: %s\n", req_.path.c_str(), where, what);
  }

  // Runs `fn` on the strand; an exception ends the session instead of the
  // thread that runs the strand.
  void post(const char* where, void (Session::*fn)()) {
    asio::post(strand_, [self = shared_from_this(), where, fn] { self->guard(where, [&] { (self.get()->*fn)(); }); });
  }

  // A completion handler for a stream operation: runs on the strand, guarded.
  template <class... Args>
  auto completion(const char* where, void (Session::*fn)(Args...)) {
    return asio::bind_executor(strand_, [self = shared_from_this(), where, fn](Args... args) {
      self->guard(where, [&] { (self.get()->*fn)(args...); });
    });
  }

  template <class F>
  void guard(const char* where, F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      abandon(where, e.what());
    } catch (...) {
      abandon(where, "unknown failure");
    }
  }

  // [strand] After a failure on the strand: ends the connection. An
  // outstanding read or close then completes with an error and ends reading.
  void abandon(const char* where, const char* what) noexcept {
    report(where, what);
    open_ = false;
    closeSocket();
    if (reading_ || close_started_) return;
    read_ended_ = true;
    try {
      maybeFinish();
    } catch (...) {
      report("finish", "unknown failure");
    }
  }

  // [strand]
  void closeSocket() noexcept {
    if (!ws_) return;
    beast::error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

  // Runs `job` on the work pool as the session's one running callback, then
  // afterCallback on the strand. An exception from the endpoint is reported
  // and closes the connection.
  void runCallback(const char* what, std::function<void()> job) {
    dispatching_ = true;
    pool_.Post([self = shared_from_this(), what, job = std::move(job)] {
      try {
        job();
      } catch (const std::exception& e) {
        self->report(what, e.what());
        self->Close();
      } catch (...) {
        self->report(what, "unknown failure");
        self->Close();
      }
      try {
        self->post("callback end", &Session::afterCallback);
      } catch (...) {
        self->report(what, "cannot return to the connection");
      }
    });
  }

  // [strand]
  void accept() {
    auto& tcp = beast::get_lowest_layer(*ws_);
    tcp.expires_never();
    ws_->set_option(websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
    ws_->read_message_max(kMaxMessageBytes);
    ws_->async_accept(upgrade_, completion("accept", &Session::onAccept));
  }

  // [strand]
  void onAccept(beast::error_code ec) {
    upgrade_ = {};
    if (ec) {
      open_ = false;
      closeSocket();
      return;  // the endpoint never saw the connection: no callbacks
    }
    accepted_ = true;
    runCallback("open", [self = shared_from_this()] { self->endpoint_->OnOpen(self); });
    maybeRead();
    maybeWrite();  // Close() may have come while the handshake ran
  }

  // [strand] Starts the one read, unless one is outstanding, reading has
  // ended, the inbox is full, or the close handshake has begun (it reads for
  // itself).
  void maybeRead() {
    if (!accepted_ || reading_ || read_ended_ || close_started_ || inbox_bytes_ >= kInboxBytes) return;
    reading_ = true;
    try {
      ws_->async_read(buffer_, completion("read", &Session::onRead));
    } catch (...) {
      reading_ = false;
      throw;
    }
  }

  // [strand]
  void onRead(beast::error_code ec, size_t) {
    reading_ = false;
    if (ec) {
      endReading();
      return;
    }
    if (open_) {
      std::string text = beast::buffers_to_string(buffer_.data());
      inbox_bytes_ += text.size() + kMessageOverhead;
      inbox_.push_back(std::move(text));
    }
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    maybeDispatch();
    maybeRead();
  }

  // [strand] No more reading: the connection is over.
  void endReading() {
    read_ended_ = true;
    open_ = false;
    dropInbox();
    closeSocket();
    maybeFinish();
  }

  // [strand] Hands the next waiting message to the endpoint unless a
  // callback is running.
  void maybeDispatch() {
    if (dispatching_ || finished_) return;
    if (!open_) {
      dropInbox();
      return;
    }
    if (inbox_.empty()) return;
    std::string text = std::move(inbox_.front());
    inbox_.pop_front();
    inbox_bytes_ -= text.size() + kMessageOverhead;
    runCallback("message", [self = shared_from_this(), text = std::move(text)]() mutable {
      self->endpoint_->OnMessage(self, std::move(text));
    });
  }

  // [strand]
  void afterCallback() {
    dispatching_ = false;
    maybeDispatch();
    maybeRead();
    maybeFinish();
  }

  // [strand]
  void dropInbox() {
    inbox_.clear();
    inbox_bytes_ = 0;
  }

  // [strand] OnClose, once, after reading has ended and the last callback
  // has returned.
  void maybeFinish() {
    if (finished_ || !read_ended_ || dispatching_ || !accepted_) return;
    finished_ = true;
    runCallback("close", [self = shared_from_this()] { self->endpoint_->OnClose(self); });
  }

  // [strand] Moves what Send queued into the write queue.
  void takeOutbox() {
    std::vector<std::string> taken;
    {
      std::lock_guard lock(outbox_mu_);
      taken.swap(outbox_);
      outbox_posted_ = false;
    }
    for (auto& text : taken) {
      if (close_started_ || read_ended_) {
        queued_bytes_.fetch_sub(text.size());
      } else {
        queue_.push_back(std::move(text));
      }
    }
    maybeWrite();
  }

  // [strand]
  void requestClose() {
    close_requested_ = true;
    maybeWrite();
  }

  // [strand] Starts the one write: the next queued message, or the close
  // handshake once the queue is empty and a close was asked for.
  //
  // The handshake is bounded by kCloseGrace: besides a peer that never
  // answers, a read of ours that fails (a malformed frame) while the close
  // waits for the read lock waits in turn for the write lock the close holds,
  // and neither operation ever completes. When the grace has passed the
  // connection is ended here and the stream destroyed, which discards both.
  void maybeWrite() {
    if (!accepted_ || writing_ || close_started_ || read_ended_) return;
    if (queue_.empty()) {
      if (!close_requested_) return;
      close_started_ = true;
      ws_->async_close(websocket::close_code::normal, completion("close", &Session::onClosed));
      close_timer_.expires_after(kCloseGrace);
      close_timer_.async_wait(completion("close", &Session::onCloseGrace));
      return;
    }
    // Once Beast has begun a close of its own (answering the peer's close,
    // or after a protocol error), its close frame is the last: nothing of
    // ours may follow it.
    if (!ws_->is_open()) return;
    // The waiting messages (up to kBatchBytes of them) each become one whole
    // text frame, and all of those go in one write of the stream under
    // Beast's. That stream keeps whole
    // writes in order, so the control frames Beast writes itself (pongs, the
    // close) fall between ours, never inside one; Beast writes no message,
    // so none of its frames is ever left half written.
    writing_ = true;
    batch_.clear();
    batch_messages_ = 0;
    while (batch_messages_ < queue_.size() && (batch_messages_ == 0 || batch_.size() < kBatchBytes)) {
      appendTextFrame(batch_, queue_[batch_messages_++]);
    }
    try {
      asio::async_write(ws_->next_layer(), asio::buffer(batch_), completion("write", &Session::onWrite));
    } catch (...) {
      writing_ = false;
      throw;
    }
  }

  // [strand]
  void onWrite(beast::error_code ec, size_t) {
    writing_ = false;
    for (; batch_messages_ > 0; --batch_messages_) {
      queued_bytes_.fetch_sub(queue_.front().size());
      queue_.pop_front();
    }
    if (batch_.capacity() > kBatchBytes * 2) batch_ = std::string();
    if (ec) {
      open_ = false;
      for (const auto& text : queue_) queued_bytes_.fetch_sub(text.size());
      queue_.clear();
      closeSocket();  // the outstanding read ends and finishes the session
      return;
    }
    maybeWrite();
  }

  // [strand] The close handshake has ended (or failed).
  void onClosed(beast::error_code) {
    close_timer_.cancel();
    endReading();
  }

  // [strand]
  void onCloseGrace(beast::error_code ec) {
    if (ec == asio::error::operation_aborted || read_ended_) return;
    endReading();
    ws_.reset();
  }

  base::WorkPool& pool_;                           // [any] runs the endpoint's callbacks
  Strand strand_;                                  // [any] immutable
  // [strand] Destroyed only when a close handshake outlives kCloseGrace.
  std::unique_ptr<websocket::stream<GatherStream>> ws_;
  asio::steady_timer close_timer_;                 // [strand]
  http::request<http::empty_body> upgrade_;        // [strand] until accepted
  const Request req_;                              // [any] immutable
  const std::shared_ptr<WebSocketEndpoint> endpoint_;  // [any] immutable

  std::atomic<bool> open_{true};          // [any] false once closed by either side
  std::atomic<size_t> queued_bytes_{0};   // [any] text in outbox_ and queue_
  std::mutex outbox_mu_;                  // [any] guards outbox_ and outbox_posted_
  std::vector<std::string> outbox_;       // sent, not yet taken onto the strand
  bool outbox_posted_ = false;            // a takeOutbox is on its way

  bool accepted_ = false;                 // [strand] the handshake succeeded
  beast::flat_buffer buffer_;             // [strand] the message being read
  bool reading_ = false;                  // [strand] a read is outstanding
  bool read_ended_ = false;               // [strand] no read will be started again
  std::deque<std::string> inbox_;         // [strand] read, not yet handled
  size_t inbox_bytes_ = 0;                // [strand] cost of inbox_
  bool dispatching_ = false;              // [strand] an endpoint callback is running
  bool finished_ = false;                 // [strand] OnClose has been started
  std::deque<std::string> queue_;         // [strand] to write; the first batch_messages_ are in batch_
  bool writing_ = false;                  // [strand] a write is outstanding
  std::string batch_;                     // [strand] the frames being written
  size_t batch_messages_ = 0;             // [strand] queue_'s front messages in batch_
  bool close_requested_ = false;          // [strand] Close() was called
  bool close_started_ = false;            // [strand] the close frame is on its way
};

}  // namespace

void StartWebSocket(beast::tcp_stream stream, http::request<http::empty_body> upgrade, Request request,
                    std::shared_ptr<WebSocketEndpoint> endpoint, base::WorkPool& pool) {
  try {
    std::make_shared<Session>(std::move(stream), std::move(upgrade), std::move(request), std::move(endpoint), pool)
        ->Start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "websocket: start: %s\n", e.what());
  }
}

}  // namespace wm::net
