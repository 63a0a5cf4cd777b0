#include "base/task_guard.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace wm::base {

void ReportTaskFailure(std::string_view where, std::exception_ptr failure) noexcept {
  if (!failure) return;
  const char* what = "unknown failure";
  std::string text;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    try {
      text = e.what();
      what = text.c_str();
    } catch (...) {
    }
  } catch (...) {
  }
  ConsoleError(where, what);
}

void ConsoleError(std::string_view where, std::string_view what) noexcept {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm tm;
  localtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %.*s: %.*s\n", stamp, int(where.size()), where.data(), int(what.size()), what.data());
}

void RunIoContext(boost::asio::io_context& ioc) noexcept {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
      ReportTaskFailure("io thread", std::current_exception());
    }
  }
}

}  // namespace wm::base
