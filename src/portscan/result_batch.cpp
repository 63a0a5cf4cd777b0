#include "portscan/result_batch.h"

namespace wm::portscan {

void ResultBatch::Add(std::string text, std::function<void()> on_failure) {
  pending_.push_back({std::move(text), std::move(on_failure)});
  if (pending_.size() >= kResultBatchSize) return Flush();
  if (!flush_posted_) {
    flush_posted_ = true;
    engine_.Post([self = shared_from_this()] {
      self->flush_posted_ = false;
      self->Flush();
    });
  }
}

void ResultBatch::Flush() {
  std::vector<Pending> sending;
  sending.swap(pending_);
  for (Pending& p : sending) {
    if (!sink_(std::move(p.text)) && p.on_failure) p.on_failure();
  }
}

}  // namespace wm::portscan
