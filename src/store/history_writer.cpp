#include "store/history_writer.h"

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "base/task_guard.h"
#include "store/workspace.h"

namespace wm::store {

HistoryWriter::HistoryWriter(NewBolt& db, std::ostream& console)
    : db_(db), console_(console), thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() { Close(); }

bool HistoryWriter::Enqueue(std::string md5, OutData record) {
  {
    std::lock_guard<std::mutex> lk(mu_);
    if (closing_) return false;
    queue_.push_back({std::move(md5), std::move(record), std::chrono::steady_clock::now()});
    ++queued_;
  }
  wake_.notify_one();
  return true;
}

void HistoryWriter::Flush() {
  std::unique_lock<std::mutex> lk(mu_);
  const uint64_t target = queued_;
  applied_.wait(lk, [&] { return applied_n_ >= target; });
}

void HistoryWriter::Close() {
  {
    std::lock_guard<std::mutex> lk(mu_);
    closing_ = true;
  }
  wake_.notify_one();
  std::lock_guard<std::mutex> lk(join_mu_);
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

int64_t HistoryWriter::MaxLagMicros() const {
  std::lock_guard<std::mutex> lk(mu_);
  return max_lag_us_;
}

int64_t HistoryWriter::LagQuantileMs(double q) const {
  std::lock_guard<std::mutex> lk(mu_);
  uint64_t total = 0;
  for (uint64_t c : lag_counts_) total += c;
  const auto wanted = static_cast<uint64_t>(q * static_cast<double>(total));
  uint64_t seen = 0;
  for (int i = 0; i < kLagBuckets; ++i) {
    seen += lag_counts_[i];
    if (seen > wanted || seen == total) return (i + 1) * 5;
  }
  return 0;
}

void HistoryWriter::run() {
  for (;;) {
    std::deque<Pending> batch;
    {
      std::unique_lock<std::mutex> lk(mu_);
      wake_.wait(lk, [&] { return !queue_.empty() || closing_; });
      if (queue_.empty()) return;  // closing, and nothing left
      batch.swap(queue_);
    }
    // A failure that escapes the store (memory exhausted, say) costs this
    // batch, said on the console, never the writer or the process.
    if (!base::RunGuarded("history writer", [&] { apply(batch); })) {
      base::RunGuarded("history writer", [&] {
        for (const Pending& p : batch) reportFailure(p, "save abandoned");
      });
    }
    const auto done = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> lk(mu_);
      applied_n_ += batch.size();
      for (const Pending& p : batch) {
        const auto lag = std::chrono::duration_cast<std::chrono::microseconds>(done - p.queued).count();
        if (lag > max_lag_us_) max_lag_us_ = lag;
        ++lag_counts_[std::min<int64_t>(lag / 5000, kLagBuckets - 1)];
      }
    }
    applied_.notify_all();
  }
}

void HistoryWriter::apply(std::deque<Pending>& batch) {
  std::vector<std::pair<const std::string*, OutData*>> saves;
  saves.reserve(batch.size());
  for (Pending& p : batch) saves.emplace_back(&p.md5, &p.record);
  base::Status group = db_.UpdateHistoryGroup(saves);
  if (group.ok()) return;
  if (batch.size() == 1) return reportFailure(batch.front(), group.message());
  for (const Pending& p : batch) {
    base::Status one = db_.UpdateHistory(p.md5, p.record);
    if (!one.ok()) reportFailure(p, one.message());
  }
}

void HistoryWriter::reportFailure(const Pending& p, const std::string& error) {
  auto url = p.record.HeaderBase.find("URL");
  std::string line = "历史记录保存失败:";
  if (url != p.record.HeaderBase.end()) line += url->second + " ";
  line += error + "\n";
  console_ << line << std::flush;
}

}  // namespace wm::store
