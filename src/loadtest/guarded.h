// The last catch of the load tester's own threads (event loops, progress
// ticker, progress relay): an exception that would otherwise end the process
// becomes one console line. Any thread.
#pragma once

#include <exception>
#include <mutex>
#include <ostream>
#include <string_view>

namespace wm::loadtest {

// Writes one line "loadtest <what>: <text>" to `console`; lines from several
// threads do not interleave, whatever the stream.
inline void GuardLine(std::ostream& console, std::string_view what, std::string_view text) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  console << "loadtest " << what << ": " << text << std::endl;
}

// Runs `fn`. Returns true when it returned normally; otherwise writes the
// line above with the exception's text and returns false.
template <class Fn>
bool RunGuarded(std::ostream& console, std::string_view what, Fn&& fn) noexcept {
  try {
    try {
      fn();
      return true;
    } catch (const std::exception& e) {
      GuardLine(console, what, e.what());
    } catch (...) {
      GuardLine(console, what, "unknown failure");
    }
  } catch (...) {
    // The console itself failed; nothing is left to tell.
  }
  return false;
}

}  // namespace wm::loadtest
