// ConnectionTable: the server's open connections, counted against a cap.
// A connection that is waiting for a request head (a new one, or a kept-alive
// one between two requests) is listed in the order it began to wait. When a
// new connection finds the table full, the connection that has waited
// longest, if it has waited at least the grace period, is told to close and
// the new one takes its place; when none has, the new one is refused. So
// clients that open connections and send nothing, or heads that never end,
// cannot lock out a client that sends its request at once.
//
// Thread-safe. A Slot is owned by its connection's task; the evict callback
// given to Admit() is called at most once, from whichever thread admits the
// connection that takes the place, and must only hand the close over to the
// connection's own strand.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace wm::net {

class ConnectionTable : public std::enable_shared_from_this<ConnectionTable> {
 public:
  using Clock = std::chrono::steady_clock;

  // REQUIRES: cap > 0.
  ConnectionTable(size_t cap, Clock::duration grace);

  class Slot;

  // Takes a place for a new connection, which starts out waiting for its
  // head. Returns null when the table is full and no waiting connection has
  // waited the grace period. `evict` is called when this connection is later
  // evicted for a newer one.
  std::shared_ptr<Slot> Admit(std::function<void()> evict);

  // Tells the connection that has waited longest to close, if it has waited
  // the grace period; for when the process runs out of descriptors. Returns
  // false when none has.
  bool EvictOldest();

  size_t Open() const;
  size_t Cap() const { return cap_; }

 private:
  struct Waiting {
    Slot* slot;
    Clock::time_point since;
  };
  // Under mu_: unlists the oldest waiter, if it has waited the grace period,
  // and returns its callback (null when there is none).
  std::function<void()> takeOldestLocked();

  const size_t cap_;
  const Clock::duration grace_;
  mutable std::mutex mu_;
  size_t open_ = 0;               // under mu_
  std::list<Waiting> waiting_;    // under mu_: oldest first
};

class ConnectionTable::Slot {
 public:
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();  // gives the place back

  // The connection begins to wait for a head; it may be evicted from now on.
  void BeginWait();
  // The wait has ended. Returns false when the connection was evicted while
  // it waited: it must then close instead of going on.
  bool EndWait();

 private:
  friend class ConnectionTable;
  Slot(std::shared_ptr<ConnectionTable> table, std::function<void()> evict);

  std::shared_ptr<ConnectionTable> table_;
  std::function<void()> evict_;                      // under table_->mu_
  bool listed_ = false;                              // under table_->mu_
  bool evicted_ = false;                             // under table_->mu_
  std::list<ConnectionTable::Waiting>::iterator it_;  // under table_->mu_, when listed_
};

}  // namespace wm::net
