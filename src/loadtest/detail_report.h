// The fuller report of a load-test run, for pages that ask for it: latency
// mean, standard deviation and percentiles, answers per status code,
// transport failures by kind, bytes per second, connections opened, the
// latency histogram and the per-second series. Summarize reads the finished
// job (before Str, which drains the request times); the two renderings are
// an HTML text that follows the report of Str, and a JSON document for the
// page's chart and exports.
//
// Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "loadtest/engine.h"

namespace wm::loadtest {

struct RunDetail {
  RunMode mode;
  int64_t c = 0, n = 0;
  int64_t success = 0, fail = 0, body_size = 0, connections = 0;
  double seconds = 0;
  int64_t answered = 0;  // requests timed (every answer, whatever its status)
  double mean = 0, stddev = 0, min = 0, max = 0;
  // Latency at each of kQuantiles.
  std::array<double, 5> quantiles{};
  std::vector<std::pair<int, int64_t>> codes;
  std::array<int64_t, kFailKinds> fails{};
  // Non-empty bins of a coarse latency histogram: (bin midpoint in seconds, count).
  std::vector<std::pair<double, int64_t>> histogram;
  std::vector<SecondStats> per_second;
  // The test as a tsung scenario, or why it cannot be one (set by the caller).
  std::string tsung;
  std::string tsung_error;
};

inline constexpr std::array<double, 5> kQuantiles = {0.50, 0.90, 0.95, 0.99, 0.999};
inline constexpr std::array<const char*, 5> kQuantileNames = {"p50", "p90", "p95", "p99", "p99.9"};

// REQUIRES: job.Run has returned and job.Str has not been called yet.
RunDetail Summarize(ReqParam& job);

// "<br/>Latency Mean:...": one line per figure, each ending in "<br/>".
std::string DetailHtml(const RunDetail& d);

// The same figures as one JSON object (with "tsung" or "tsung_error" when set).
std::string DetailJson(const RunDetail& d);

}  // namespace wm::loadtest
