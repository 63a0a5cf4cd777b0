// Keeping response bodies for the report within a byte allowance.
//
// BodyBudget is the allowance of one run, shared by all its event loops: every
// byte a worker keeps is taken from it as it arrives, so the bodies kept and
// the bodies being received together never hold more than the allowance
// (plus a fixed charge per kept body, so that many empty bodies are bounded
// too). Any thread.
//
// BodyKeeper is one worker's body in flight: it keeps the bytes while the
// budget allows, and drops the whole body (returning what it took) as soon
// as a piece does not fit. Used by the thread of the worker's event loop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "loadtest/response_reader.h"

namespace wm::loadtest {

// Bytes of bodies a run keeps for its report at most.
inline constexpr int64_t kKeptBodyBytes = int64_t{64} << 20;
// Charged for every kept body besides its bytes.
inline constexpr int64_t kKeptBodyOverhead = 64;

class BodyBudget {
 public:
  explicit BodyBudget(int64_t bytes) : left_(bytes) {}
  // Takes `n` bytes; false (taking nothing) when fewer are left.
  bool Take(int64_t n);
  // Returns `n` bytes taken earlier.
  void Give(int64_t n) { left_.fetch_add(n, std::memory_order_relaxed); }
  int64_t left() const { return left_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> left_;
};

class BodyKeeper : public BodySink {
 public:
  // Starts a new body: kept within `budget`, or only counted when null.
  void Start(BodyBudget* budget);
  void Append(const char* data, size_t len) override;
  // Forgets the body so far (a redirect's body) but goes on keeping.
  void Restart();
  // True while the body is being kept (wanted and within the budget).
  bool keeping() const { return budget_ != nullptr; }
  // True when the body was wanted but did not fit.
  bool dropped() const { return dropped_; }
  // Hands out the kept body, whose bytes stay taken from the budget.
  std::string Take();
  // Gives back whatever was taken and stops keeping.
  void Abandon();

 private:
  BodyBudget* budget_ = nullptr;
  std::string body_;
  int64_t taken_ = 0;
  bool dropped_ = false;
};

}  // namespace wm::loadtest
