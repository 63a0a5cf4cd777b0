// The last line of defence at the entry of every task (a server session, a
// work-pool job, a handler run on an io_context thread): a failure that got
// past the task's own error handling is printed on the console as one
// date-prefixed line on the standard error stream and ends that task only,
// never the process. Any thread.
#pragma once

#include <boost/asio/io_context.hpp>
#include <exception>
#include <string_view>

namespace wm::base {

// Prints "<date> <where>: <what>" on the standard error stream. Never throws.
void ConsoleError(std::string_view where, std::string_view what) noexcept;

// Prints "<date> <where>: <what failed>" for `failure`; prints nothing when
// `failure` is null. Never throws.
void ReportTaskFailure(std::string_view where, std::exception_ptr failure) noexcept;

// Runs fn(); an exception it throws is reported under `where` and swallowed.
// Returns true when fn returned normally.
template <typename Fn>
bool RunGuarded(std::string_view where, Fn&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (...) {
    ReportTaskFailure(where, std::current_exception());
    return false;
  }
}

// Runs `ioc` on the calling thread until it runs out of work or is stopped.
// A handler that throws is reported and the loop goes on with the next one.
void RunIoContext(boost::asio::io_context& ioc) noexcept;

}  // namespace wm::base
