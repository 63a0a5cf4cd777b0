// HistoryWriter: the one writer of history saves. Saves are queued by the
// submission path in the order its replies are produced and applied by one
// thread in exactly that order, so a larger sequence number is always the
// save of a later reply. The thread drains the whole queue into one write
// transaction (a group commit: one pair of flushes for every save waiting),
// so the delay between a reply and its save on disk stays at about one
// commit however fast saves arrive.
//
// A group that fails is applied again one save per transaction, so that one
// bad record (or a full disk) costs only the saves that cannot be written;
// each failed save prints one console line.
//
// Thread rules: Enqueue, Flush and Close may be called from any thread. The
// NewBolt and the console stream must outlive the writer.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "store/records.h"

namespace wm::store {

class NewBolt;

class HistoryWriter {
 public:
  HistoryWriter(NewBolt& db, std::ostream& console);
  ~HistoryWriter();  // Close()
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues the save of `record` under request key `md5`, behind every save
  // queued before. Returns false (and drops the save) once Close has begun.
  bool Enqueue(std::string md5, OutData record);

  // Returns once every save queued before the call has been applied (or has
  // failed and been reported).
  void Flush();

  // Applies every queued save, then stops the thread. Idempotent.
  void Close();

  // Longest time in microseconds between queueing a save and the end of the
  // commit that wrote it, since the writer started.
  int64_t MaxLagMicros() const;
  // The q-quantile (0..1) of that time over every save so far, in whole
  // milliseconds rounded up to a multiple of 5 (capped at 500).
  int64_t LagQuantileMs(double q) const;

 private:
  struct Pending {
    std::string md5;
    OutData record;
    std::chrono::steady_clock::time_point queued;
  };
  void run();
  void apply(std::deque<Pending>& batch);
  void reportFailure(const Pending& p, const std::string& error);

  NewBolt& db_;
  std::ostream& console_;

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable wake_;
  std::condition_variable applied_;
  std::deque<Pending> queue_;
  uint64_t queued_ = 0;   // saves ever queued
  uint64_t applied_n_ = 0;  // saves applied or failed
  bool closing_ = false;
  int64_t max_lag_us_ = 0;
  static constexpr int kLagBuckets = 101;  // 5 ms each; the last one takes everything longer
  std::array<uint64_t, kLagBuckets> lag_counts_{};

  std::mutex join_mu_;  // one Close joins the thread
  std::thread thread_;  // last: started after every field above exists
};

}  // namespace wm::store
