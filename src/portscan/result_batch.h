// ResultBatch: the messages of one scan request on their way to the page,
// sent in bursts. Texts added on the probe engine's thread wait until the
// engine has run the work at hand (or until kResultBatchSize are waiting) and
// then go out one after another, so that the connection's writer wakes once
// per burst rather than once per message. Order is kept. Engine thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "portscan/probe_engine.h"

namespace wm::portscan {

constexpr std::size_t kResultBatchSize = 256;

class ResultBatch : public std::enable_shared_from_this<ResultBatch> {
 public:
  // Sends one message now; false when it could not be written.
  using Sink = std::function<bool(std::string)>;
  ResultBatch(ProbeEngine& engine, Sink sink) : engine_(engine), sink_(std::move(sink)) {}

  // Queues `text`. `on_failure`, when given, runs (on the engine thread)
  // if the text could not be written.
  void Add(std::string text, std::function<void()> on_failure = nullptr);

  // Sends what is queued.
  void Flush();

 private:
  struct Pending {
    std::string text;
    std::function<void()> on_failure;
  };
  ProbeEngine& engine_;
  Sink sink_;
  std::vector<Pending> pending_;
  bool flush_posted_ = false;
};

}  // namespace wm::portscan
