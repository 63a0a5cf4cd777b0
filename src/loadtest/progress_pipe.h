// ProgressPipe: the progress channel of one load-test job. It holds at most
// one value: the engine's ticker sends the running count of finished
// requests, the endpoint's relay receives it. Any thread may call any method.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace wm::loadtest {

class ProgressPipe {
 public:
  // Waits while the slot is full, then stores `v`. Returns false without
  // storing when StopSending() or Close() was called before or meanwhile.
  bool Send(int64_t v);
  // Wakes a waiting sender and makes every later Send return false.
  void StopSending();
  // Waits for a value or for Close(); nullopt once closed (a value still in
  // the slot is dropped).
  std::optional<int64_t> Receive();
  // Ends the receiving side and the sending side.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int64_t> slot_;
  bool sending_stopped_ = false;
  bool closed_ = false;
};

}  // namespace wm::loadtest
