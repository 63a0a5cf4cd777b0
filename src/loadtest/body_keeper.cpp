#include "loadtest/body_keeper.h"

namespace wm::loadtest {

bool BodyBudget::Take(int64_t n) {
  int64_t left = left_.load(std::memory_order_relaxed);
  do {
    if (left < n) return false;
  } while (!left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed));
  return true;
}

void BodyKeeper::Start(BodyBudget* budget) {
  Abandon();
  dropped_ = false;
  if (budget && budget->Take(kKeptBodyOverhead)) {
    budget_ = budget;
    taken_ = kKeptBodyOverhead;
  } else if (budget) {
    dropped_ = true;
  }
}

void BodyKeeper::Append(const char* data, size_t len) {
  if (!budget_ || len == 0) return;
  if (budget_->Take(static_cast<int64_t>(len))) {
    taken_ += static_cast<int64_t>(len);
    body_.append(data, len);
    return;
  }
  Abandon();
  dropped_ = true;
}

void BodyKeeper::Restart() {
  if (!budget_) return;
  budget_->Give(taken_ - kKeptBodyOverhead);
  taken_ = kKeptBodyOverhead;
  body_.clear();
}

std::string BodyKeeper::Take() {
  budget_ = nullptr;
  taken_ = 0;
  std::string out = std::move(body_);
  body_.clear();
  return out;
}

void BodyKeeper::Abandon() {
  if (budget_) budget_->Give(taken_);
  budget_ = nullptr;
  taken_ = 0;
  body_ = std::string();
}

}  // namespace wm::loadtest
