#include "net/timed_socket.h"

#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

namespace wm::net {
namespace asio = boost::asio;

namespace {
constexpr auto kSweepEvery = std::chrono::seconds(1);
}  // namespace

// The live sockets of one execution context, and the timer that sweeps them
// while there are any.
class TimedSocket::Watch : public asio::execution_context::service {
 public:
  using key_type = Watch;
  static inline asio::execution_context::id id;

  explicit Watch(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  static Watch& Of(const executor_type& ex) { return asio::use_service<Watch>(asio::query(ex, asio::execution::context)); }

  void Add(TimedSocket* s) {
    s->prev_ = nullptr;
    s->next_ = head_;
    if (head_) head_->prev_ = s;
    head_ = s;
    if (!sweeping_ && !shut_down_) {
      if (!timer_) timer_ = std::make_unique<asio::steady_timer>(s->socket_.get_executor());
      sweeping_ = true;
      arm();
    }
  }

  void Remove(TimedSocket* s) {
    if (s->prev_) {
      s->prev_->next_ = s->next_;
    } else if (head_ == s) {
      head_ = s->next_;
    }
    if (s->next_) s->next_->prev_ = s->prev_;
    s->prev_ = s->next_ = nullptr;
  }

 private:
  void shutdown() override {
    shut_down_ = true;
    timer_.reset();
  }

  void arm() {
    timer_->expires_after(kSweepEvery);
    timer_->async_wait([this](const boost::system::error_code& ec) {
      if (ec || shut_down_) return;
      sweep();
      if (head_) {
        arm();
      } else {
        sweeping_ = false;
      }
    });
  }

  void sweep() {
    const auto now = Clock::now();
    for (TimedSocket* s = head_; s; s = s->next_) {
      if (s->deadline_ > now) continue;
      s->deadline_ = Clock::time_point::max();
      s->timed_out_ = true;
      s->close();
    }
  }

  TimedSocket* head_ = nullptr;
  std::unique_ptr<asio::steady_timer> timer_;
  bool sweeping_ = false;
  bool shut_down_ = false;
};

TimedSocket::TimedSocket(asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), watch_(&Watch::Of(socket_.get_executor())) {
  watch_->Add(this);
}

TimedSocket::TimedSocket(TimedSocket&& other) noexcept
    : socket_(std::move(other.socket_)),
      deadline_(other.deadline_),
      timed_out_(other.timed_out_),
      watch_(other.watch_) {
  other.deadline_ = Clock::time_point::max();  // it has no socket left to close
  watch_->Add(this);  // `other` is listed, so the sweep runs already: nothing to allocate
}

TimedSocket::~TimedSocket() { watch_->Remove(this); }

}  // namespace wm::net
