#include "portscan/scan_report.h"

#include "base/go_json.h"
#include "portscan/check_port.h"
#include "portscan/service_table.h"

namespace wm::portscan {
namespace {

void appendField(std::string& out, const char* key, std::uint64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  out += std::to_string(value);
}

void appendField(std::string& out, const char* key, std::string_view value) {
  out += ",\"";
  out += key;
  out += "\":";
  base::AppendGoJsonString(out, value);
}

std::string head(const char* type, const std::string& scan) {
  std::string out = "{\"Type\":";
  base::AppendGoJsonString(out, type);
  appendField(out, "Scan", scan);
  return out;
}

}  // namespace

ScanReport::ScanReport(std::string scan, std::uint64_t total, Send send)
    : scan_(std::move(scan)), total_(total), send_(std::move(send)) {}

void ScanReport::Finished(const std::string& host, const std::string& port, ProbeOutcome outcome) {
  if (pending_ > 0) --pending_;
  ++tried_;
  switch (outcome) {
    case ProbeOutcome::kOpen: {
      ++open_;
      auto number = ResolvePortEntry(port);
      auto name = number ? TcpServiceName(*number) : std::nullopt;
      send_(ServiceMessage(host, port, name ? *name : "unknown"));
      break;
    }
    case ProbeOutcome::kClosed:
      ++closed_;
      break;
    case ProbeOutcome::kFiltered:
      ++filtered_;
      break;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now - last_progress_ >= kProgressInterval && !(all_started_ && pending_ == 0)) {
    last_progress_ = now;
    send_(CountsMessage("progress"));
  }
  maybeEnd();
}

void ScanReport::AllStarted() {
  all_started_ = true;
  maybeEnd();
}

void ScanReport::maybeEnd() {
  if (ended_ || !all_started_ || pending_ > 0) return;
  ended_ = true;
  send_(CountsMessage("end"));
}

void ScanReport::Error(const std::string& text) {
  std::string out = head("error", scan_);
  appendField(out, "Msg", text);
  out += '}';
  send_(std::move(out));
}

std::string ScanReport::CountsMessage(const char* type) const {
  std::string out = head(type, scan_);
  appendField(out, "Tried", tried_);
  appendField(out, "Total", total_);
  appendField(out, "Open", open_);
  appendField(out, "Closed", closed_);
  appendField(out, "Filtered", filtered_);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
  appendField(out, "Ms", std::uint64_t(ms));
  out += '}';
  return out;
}

std::string ScanReport::ServiceMessage(const std::string& host, const std::string& port,
                                       std::string_view service) const {
  std::string out = head("service", scan_);
  appendField(out, "Host", host);
  appendField(out, "Port", port);
  appendField(out, "Service", service);
  appendField(out, "Protocol", "tcp");
  out += '}';
  return out;
}

}  // namespace wm::portscan
