// RunBlocking: from a coroutine on an I/O strand, runs `fn` on a work pool
// and resumes on the strand with its result, so that the I/O thread is never
// held while `fn` waits.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <utility>

#include "base/work_pool.h"

namespace wm::net {

// REQUIRES: fn returns a movable value and does not throw. Not a coroutine
// itself: the function object is moved into the spawned coroutine's frame.
template <typename Fn>
auto RunBlocking(base::WorkPool& pool, Fn fn) -> boost::asio::awaitable<decltype(fn())> {
  using T = decltype(fn());
  return boost::asio::co_spawn(
      pool.Executor(),
      [f = std::move(fn)]() mutable -> boost::asio::awaitable<T> { co_return f(); },
      boost::asio::use_awaitable);
}

}  // namespace wm::net
