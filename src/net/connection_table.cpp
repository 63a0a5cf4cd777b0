#include "net/connection_table.h"

#include <utility>

namespace wm::net {

ConnectionTable::ConnectionTable(size_t cap, Clock::duration grace) : cap_(cap), grace_(grace) {}

std::function<void()> ConnectionTable::takeOldestLocked() {
  if (waiting_.empty()) return nullptr;
  const Waiting& oldest = waiting_.front();
  if (Clock::now() - oldest.since < grace_) return nullptr;
  Slot* slot = oldest.slot;
  waiting_.pop_front();
  slot->listed_ = false;
  slot->evicted_ = true;
  return std::exchange(slot->evict_, nullptr);
}

std::shared_ptr<ConnectionTable::Slot> ConnectionTable::Admit(std::function<void()> evict) {
  std::function<void()> make_room;
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    if (open_ >= cap_) {
      make_room = takeOldestLocked();
      if (!make_room) return nullptr;
    }
    // The evicted connection keeps its place until its task has closed it,
    // so the count may pass the cap by the connections being evicted.
    ++open_;
    slot.reset(new Slot(shared_from_this(), std::move(evict)));
    slot->it_ = waiting_.insert(waiting_.end(), Waiting{slot.get(), Clock::now()});
    slot->listed_ = true;
  }
  if (make_room) make_room();
  return slot;
}

bool ConnectionTable::EvictOldest() {
  std::function<void()> evict;
  {
    std::lock_guard lock(mu_);
    evict = takeOldestLocked();
  }
  if (!evict) return false;
  evict();
  return true;
}

size_t ConnectionTable::Open() const {
  std::lock_guard lock(mu_);
  return open_;
}

ConnectionTable::Slot::Slot(std::shared_ptr<ConnectionTable> table, std::function<void()> evict)
    : table_(std::move(table)), evict_(std::move(evict)) {}

ConnectionTable::Slot::~Slot() {
  std::lock_guard lock(table_->mu_);
  if (listed_) table_->waiting_.erase(it_);
  --table_->open_;
}

void ConnectionTable::Slot::BeginWait() {
  std::lock_guard lock(table_->mu_);
  if (listed_ || evicted_) return;
  it_ = table_->waiting_.insert(table_->waiting_.end(), Waiting{this, Clock::now()});
  listed_ = true;
}

bool ConnectionTable::Slot::EndWait() {
  std::lock_guard lock(table_->mu_);
  if (listed_) {
    table_->waiting_.erase(it_);
    listed_ = false;
  }
  return !evicted_;
}

}  // namespace wm::net
