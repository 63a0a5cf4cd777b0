// GatherStream: the stream under a WebSocket session's Beast stream, which
// gathers the frames written while a write is in flight so that they leave
// in one write of the socket (see the class comment).
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace wm::net {
namespace asio = boost::asio;
namespace beast = boost::beast;

// Bytes a GatherStream holds back at most before a writer must wait.
inline constexpr size_t kGatherBytes = 256 << 10;

// The stream under a session's WebSocket stream: it gathers what is written
// so that frames waiting together leave in one write. A write copies its
// bytes to the waiting buffer and completes at once; the waiting bytes go
// out in one write of the socket as soon as no write is in flight. Once
// kGatherBytes wait, writing goes on regardless and
// a writer's completion waits until its bytes have been taken for writing.
// Frames leave in the order they were written, whoever wrote them (the
// session's messages, Beast's pongs and close frame). Every operation starts
// on `strand`; the state lives apart, shared with the write in flight, so
// the stream may be destroyed while one is.
class GatherStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  GatherStream(beast::tcp_stream next, asio::any_io_executor strand)
      : state_(std::make_shared<State>(std::move(next), std::move(strand))) {}

  executor_type get_executor() { return state_->next.get_executor(); }
  next_layer_type& next_layer() { return state_->next; }
  // The next layer, kept alive as long as the returned pointer is.
  std::shared_ptr<next_layer_type> SharedNextLayer() { return std::shared_ptr<next_layer_type>(state_, &state_->next); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return state_->next.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(beast::error_code, size_t)>(
        [state = state_, &buffers](auto handler) {
          const size_t n = asio::buffer_size(buffers);
          if (state->failed) {
            state->post(std::move(handler), state->failed, 0);
            return;
          }
          const size_t at = state->waiting.size();
          state->waiting.resize(at + n);
          asio::buffer_copy(asio::buffer(state->waiting.data() + at, n), buffers);
          if (state->waiting.size() <= kGatherBytes) {
            state->post(std::move(handler), beast::error_code{}, n);
            State::flush(state);
            return;
          }
          state->blocked.emplace_back(std::move(handler), n);
          State::flush(state);
        },
        token);
  }

  // Calls `handler(ec)` once nothing waits and no write is in flight.
  template <class Handler>
  void AsyncDrain(Handler&& handler) {
    state_->drained.emplace_back(std::forward<Handler>(handler));
    State::flush(state_);
  }

 private:
  struct State {
    State(beast::tcp_stream n, asio::any_io_executor s) : next(std::move(n)), strand(std::move(s)) {}
    beast::tcp_stream next;
    asio::any_io_executor strand;
    std::string waiting;
    std::string in_flight;
    bool writing = false;
    beast::error_code failed;
    std::vector<std::pair<asio::any_completion_handler<void(beast::error_code, size_t)>, size_t>> blocked;
    std::vector<asio::any_completion_handler<void(beast::error_code)>> drained;

    template <class Handler, class... Args>
    void post(Handler&& handler, Args... args) {
      asio::post(strand, asio::append(std::forward<Handler>(handler), args...));
    }

    // Starts the write of what waits unless one is in flight or nothing
    // needs to go yet; completes writers and drains that are due.
    static void flush(const std::shared_ptr<State>& self) {
      State& st = *self;
      if (st.writing) return;
      if (st.failed) {  // nothing more can leave: every waiter learns why
        for (auto& [h, n] : st.blocked) st.post(std::move(h), st.failed, 0);
        st.blocked.clear();
        st.waiting.clear();
      }
      if (st.waiting.empty()) {
        for (auto& h : st.drained) st.post(std::move(h), st.failed);
        st.drained.clear();
        return;
      }
      st.in_flight.clear();
      st.in_flight.swap(st.waiting);
      st.writing = true;
      for (auto& [h, n] : st.blocked) st.post(std::move(h), beast::error_code{}, n);
      st.blocked.clear();
      asio::async_write(st.next, asio::buffer(st.in_flight),
                        asio::bind_executor(st.strand, [self](beast::error_code ec, size_t) {
                          self->writing = false;
                          if (ec && !self->failed) self->failed = ec;
                          if (self->in_flight.capacity() > kGatherBytes) self->in_flight = std::string();
                          flush(self);
                        }));
    }
  };
  std::shared_ptr<State> state_;
};

// The WebSocket stream's closing step: what waits goes out first.
template <class Handler>
void async_teardown(beast::role_type role, GatherStream& stream, Handler&& handler) {
  auto ex = asio::get_associated_executor(handler, stream.get_executor());
  // The stream itself may be gone by the time nothing waits.
  auto next = stream.SharedNextLayer();
  stream.AsyncDrain(asio::bind_executor(ex, [next, role, h = std::forward<Handler>(handler)](beast::error_code) mutable {
    using beast::websocket::async_teardown;
    async_teardown(role, *next, std::move(h));
  }));
}

}  // namespace wm::net
