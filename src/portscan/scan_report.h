// ScanReport: what a scan request that asks for reports is told besides its
// result messages: progress (ports tried of the total, counts by outcome,
// time), one end message once every probe of every host has reported, the
// service name of each open port, and errors in the request (an unknown
// host, an empty port list, malformed entries). These messages carry a
// "Type" key and no "Status" key, so that a page that only reads results
// passes over them.
//
// Threads: Started(), Finished() and AllStarted() run on the probe engine's
// thread (the counts are touched nowhere else); Error() may be called from
// any thread. The object is shared by the scan's probes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "portscan/probe_engine.h"

namespace wm::portscan {

// Progress messages are at least this far apart.
constexpr std::chrono::milliseconds kProgressInterval{250};

class ScanReport {
 public:
  using Send = std::function<bool(std::string)>;
  // `scan` is the request's own name for the scan, repeated in every
  // message; `total` the number of results the request will give.
  ScanReport(std::string scan, std::uint64_t total, Send send);

  // One probe has been started.
  void Started() { ++pending_; }
  // One result has been sent for `port` of `host`: counts it, names the
  // service of an open port, and sends progress when it is due, or the end
  // when it was the last.
  void Finished(const std::string& host, const std::string& port, ProbeOutcome outcome);
  // Every probe of the request has been started; the end follows the last
  // result (at once when none is pending).
  void AllStarted();

  // Sends an error message with `text`.
  void Error(const std::string& text);

  // The message texts, for the tests.
  std::string CountsMessage(const char* type) const;
  std::string ServiceMessage(const std::string& host, const std::string& port, std::string_view service) const;

 private:
  void maybeEnd();

  const std::string scan_;
  const std::uint64_t total_;
  const Send send_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_progress_ = start_;
  std::uint64_t pending_ = 0;
  std::uint64_t tried_ = 0, open_ = 0, closed_ = 0, filtered_ = 0;
  bool all_started_ = false;
  bool ended_ = false;
};

}  // namespace wm::portscan
