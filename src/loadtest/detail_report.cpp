#include "loadtest/detail_report.h"

#include <map>

#include "base/go_json.h"
#include "loadtest/report.h"

namespace wm::loadtest {

RunDetail Summarize(ReqParam& job) {
  const HttpResult& r = *job.Result;
  RunDetail d;
  d.mode = job.Mode;
  d.c = job.C;
  d.n = job.N;
  d.success = r.Success;
  d.fail = r.Fail;
  d.body_size = r.BodySize;
  d.connections = r.Connections;
  d.seconds = r.SumT;
  d.codes = r.Codes;
  d.fails = r.Fails;
  Latencies& s = job.Result->Ret;
  s.Seal();
  d.answered = s.count();
  if (d.answered > 0) {
    d.mean = s.mean();
    d.stddev = s.stddev();
    d.min = s.min();
    d.max = s.max();
    for (size_t i = 0; i < kQuantiles.size(); ++i) d.quantiles[i] = s.Quantile(kQuantiles[i]);
    std::map<size_t, int64_t> bins;
    s.Visit([&bins](double seconds, int64_t count) { bins[SecondBucketOf(seconds)] += count; });
    for (const auto& [bucket, count] : bins) d.histogram.emplace_back(SecondBucketMid(bucket), count);
  }
  d.per_second = job.Seconds->Snapshot();
  return d;
}

std::string DetailHtml(const RunDetail& d) {
  std::string out = "<br/>";
  if (d.answered > 0) {
    out += "Latency Mean:" + FixedSix(d.mean) + " sec<br/>";
    out += "Latency Stddev:" + FixedSix(d.stddev) + " sec<br/>";
    for (size_t i = 0; i < kQuantiles.size(); ++i) {
      out += std::string("Latency ") + kQuantileNames[i] + ":" + FixedSix(d.quantiles[i]) + " sec<br/>";
    }
  }
  out += "Status Codes:";
  if (d.codes.empty()) out += " -";
  for (size_t i = 0; i < d.codes.size(); ++i) {
    out += (i ? ", " : " ") + std::to_string(d.codes[i].first) + "=" + std::to_string(d.codes[i].second);
  }
  out += "<br/>Failures:";
  for (size_t k = 0; k < kFailKinds; ++k) {
    out += (k ? ", " : " ") + std::string(FailKindName(static_cast<FailKind>(k))) + "=" + std::to_string(d.fails[k]);
  }
  out += "<br/>Bytes per second:" + FixedSix(d.seconds > 0 ? static_cast<double>(d.body_size) / d.seconds : 0) +
         "<br/>";
  out += "Connections:" + std::to_string(d.connections) + "<br/>";
  out += std::string("Mode: keep-alive ") + (d.mode.keep_alive ? "on" : "off");
  if (d.mode.duration > 0) out += ", duration " + Shortest(d.mode.duration) + " sec";
  if (d.mode.rate > 0) out += ", rate " + Shortest(d.mode.rate) + " req/sec";
  out += "<br/>";
  return out;
}

std::string DetailJson(const RunDetail& d) {
  base::Json j;
  j["mode"] = {{"keepalive", d.mode.keep_alive}, {"duration", d.mode.duration}, {"rps", d.mode.rate}};
  j["C"] = d.c;
  j["N"] = d.n;
  j["seconds"] = d.seconds;
  j["success"] = d.success;
  j["fail"] = d.fail;
  j["bytes"] = d.body_size;
  j["bytes_per_second"] = d.seconds > 0 ? static_cast<double>(d.body_size) / d.seconds : 0.0;
  j["connections"] = d.connections;
  base::Json lat = {{"count", d.answered}, {"mean", d.mean}, {"stddev", d.stddev}, {"min", d.min}, {"max", d.max}};
  for (size_t i = 0; i < kQuantiles.size(); ++i) lat[kQuantileNames[i]] = d.quantiles[i];
  j["latency"] = lat;
  base::Json codes = base::Json::object();
  for (const auto& [code, count] : d.codes) codes[std::to_string(code)] = count;
  j["codes"] = codes;
  base::Json fails = base::Json::object();
  for (size_t k = 0; k < kFailKinds; ++k) fails[FailKindName(static_cast<FailKind>(k))] = d.fails[k];
  j["failures"] = fails;
  base::Json hist = base::Json::array();
  for (const auto& [mid, count] : d.histogram) hist.push_back({mid, count});
  j["histogram"] = hist;
  base::Json series = base::Json::array();
  for (const auto& s : d.per_second) series.push_back({s.second, s.requests, s.errors, s.bytes, s.p50, s.p99});
  j["per_second"] = series;
  if (!d.tsung.empty()) j["tsung"] = d.tsung;
  if (!d.tsung_error.empty()) j["tsung_error"] = d.tsung_error;
  return base::GoJson(j);
}

}  // namespace wm::loadtest
