// RunBlocking: from a coroutine on an I/O strand, runs `fn` on the shared work
// pool and resumes on the strand with its result, so that the I/O thread is
// never held while `fn` waits.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/work_pool.h"

namespace wm::net {

// REQUIRES: fn returns a movable value and does not throw.
template <typename Fn>
auto RunBlocking(Fn fn) -> boost::asio::awaitable<decltype(fn())> {
  using T = decltype(fn());
  auto ex = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
      [ex](auto handler, Fn f) {
        // The completion handler is move-only; the pool takes copyable jobs.
        using Handler = decltype(handler);
        auto h = std::make_shared<Handler>(std::move(handler));
        auto job = std::make_shared<Fn>(std::move(f));
        base::WorkPool::Shared().Post([ex, h, job] {
          auto result = std::make_shared<T>((*job)());
          auto handler_ex = boost::asio::get_associated_executor(*h, ex);
          boost::asio::post(handler_ex, [h, result] { std::move(*h)(std::move(*result)); });
        });
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace wm::net
