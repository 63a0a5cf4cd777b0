// The last catch of the load tester's own threads (event loops, progress
// ticker, progress relay): an exception that would otherwise end the process
// becomes one console line. Any thread.
#pragma once

#include <exception>
#include <ostream>
#include <string_view>

namespace wm::loadtest {

// Runs `fn`. Returns true when it returned normally; otherwise writes
// "loadtest <what>: <exception text>" to `console` and returns false.
template <class Fn>
bool RunGuarded(std::ostream& console, std::string_view what, Fn&& fn) noexcept {
  try {
    try {
      fn();
      return true;
    } catch (const std::exception& e) {
      console << "loadtest " << what << ": " << e.what() << std::endl;
    } catch (...) {
      console << "loadtest " << what << ": unknown failure" << std::endl;
    }
  } catch (...) {
    // The console itself failed; nothing is left to tell.
  }
  return false;
}

}  // namespace wm::loadtest
