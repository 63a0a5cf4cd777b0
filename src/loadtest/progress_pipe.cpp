#include "loadtest/progress_pipe.h"

namespace wm::loadtest {

bool ProgressPipe::Send(int64_t v) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !slot_ || sending_stopped_ || closed_; });
  if (sending_stopped_ || closed_) return false;
  slot_ = v;
  cv_.notify_all();
  return true;
}

void ProgressPipe::StopSending() {
  std::lock_guard lock(mu_);
  sending_stopped_ = true;
  cv_.notify_all();
}

std::optional<int64_t> ProgressPipe::Receive() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
  if (closed_) return std::nullopt;
  int64_t v = *slot_;
  slot_.reset();
  cv_.notify_all();
  return v;
}

void ProgressPipe::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace wm::loadtest
