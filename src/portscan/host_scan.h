// The scan of one host: port probes over the host's port list, at most
// `nthread` connecting at the same time (a counting semaphore whose slots are
// handed on inside the probe engine: a probe that ends starts the next one),
// each result sent as soon as its attempt ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "portscan/check_port.h"
#include "portscan/probe_engine.h"
#include "portscan/result_batch.h"
#include "portscan/scan_report.h"

namespace wm::portscan {

// More failed result writes than this for one host stop its scan.
constexpr int kMaxWriteFailures = 8;

struct HostScanJob {
  std::string host;                           // "Host" of every result
  std::string ip;                             // "Ip" of every result (the address probe's answer)
  std::shared_ptr<const Addresses> addrs;     // where the probes connect; empty when unresolved
  std::shared_ptr<const PortList> ports;      // the entries to try
  int nthread = kDefaultNthread;              // slots; REQUIRES: >= 1
  std::chrono::milliseconds timeout{2000};    // per attempt
  // Sends one result; false when it could not be written. Runs on the engine
  // thread. Used when `results` is null.
  std::function<bool(std::string)> send;
  // When set, results go out through it in bursts instead; a result that
  // could not be written counts as a write failure when its burst is sent,
  // so a scan may start a burst's worth of probes more before it stops.
  std::shared_ptr<ResultBatch> results;
  // False once the page's connection is gone. Any thread.
  std::function<bool()> connected;
  // Told of every probe started and every result sent; null when the request
  // asked for no reports.
  std::shared_ptr<ScanReport> report;
};

// Starts the probes of `job` on `engine` and returns once every entry has
// had its probe started (empty entries are passed over without a result), or
// once the scan stopped starting probes: the connection is gone, or more than
// kMaxWriteFailures results of this host could not be written. Probes still
// connecting go on and report after the return. Returns false when it stopped
// because the connection is gone. REQUIRES: not called on the engine thread.
bool ScanHost(ProbeEngine& engine, HostScanJob job);

}  // namespace wm::portscan
