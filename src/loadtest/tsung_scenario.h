// The scenario file of a load test for tsung, so that the same test can run
// from many machines with that engine: one server (the URL's host, port and
// scheme), the request with its method, headers, cookies and body as this
// program sends it, and a load that matches the run's mode:
//   - N requests from C workers: min(C, N) users started at once, each
//     sending its share one after another (the first N % users one more);
//   - a duration: C users sending until the load's duration is over;
//   - a rate: users arriving at that rate, one request each (N of them, or
//     rate x duration).
// Keep-alive off adds "Connection: close" as the engine does.
//
// Pure function; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "loadtest/engine.h"
#include "net/http_client.h"

namespace wm::loadtest {

// The scenario XML. Errors: a URL that is not absolute http or https.
base::Result<std::string> TsungScenario(const net::OutgoingRequest& req, const RunMode& mode, int64_t c, int64_t n);

}  // namespace wm::loadtest
