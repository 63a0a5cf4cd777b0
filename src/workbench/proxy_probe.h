// ProbeTcp: tests that something accepts TCP connections at "host:port" by
// connecting once and closing at once. Blocking (name lookup and connect):
// call from the work pool. Any thread.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"

namespace wm::workbench {

// Returns OK when a connection to `host_port` ("10.0.0.1:8080", "[::1]:3128",
// "name:port"; an empty host means this machine) was established within
// `timeout`; otherwise the reason.
base::Status ProbeTcp(std::string_view host_port, std::chrono::milliseconds timeout);

}  // namespace wm::workbench
