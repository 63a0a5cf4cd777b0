// The load-test WebSocket endpoint /tool/inter. The page sends one InterTest
// message per test; the endpoint substitutes the chosen environment's
// variables, runs the job with the engine while relaying progress ("rate"
// messages about once a second) and ends the test with one "S" message: a
// command-line style summary followed by the HTML report. Tests on one
// connection run one after another; a test stops when its page connection
// is gone.
//
// Beyond those keys a message may ask for a mode ("keepalive", "duration" in
// seconds, "rps" for a constant arrival rate) and, with "detail", for more:
// a "live" message after every "rate" (and every second of a timed run)
// whose Msg is a JSON object of the progress and the last second, a
// "report" message just before "S" whose Msg is the JSON of the fuller
// report (with the test as a tsung scenario), and the fuller report's text
// after the report in "S". A message without these keys is answered exactly
// as before.
//
// While a test runs only its relay writes to the connection; the final
// message is sent after the relay has ended.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/settings.h"
#include "loadtest/per_second.h"
#include "net/websocket.h"
#include "store/workspace.h"
#include "web/mounts.h"
#include "http/request_builder.h"

namespace wm::loadtest {

// The message the page sends. Keys match field names in any letter case;
// unknown keys are ignored; a JSON null leaves a field as it is.
struct InterTest {
  std::string Url, Seltype, Ck, Header, Parms, Proxy, Code, Cy, Ct, Bkv, Hcid, Cookcid, Jieya, NewEnv;
  int64_t Result = 0;
  int64_t C = 0;
  int64_t N = 0;
  bool KeepAlive = false;
  double Duration = 0;  // seconds
  double Rps = 0;       // requests started per second
  bool Detail = false;
};

// Longest duration a test may ask for, in seconds, and the highest rate.
inline constexpr double kMaxDuration = 86400;
inline constexpr double kMinRate = 0.01;
inline constexpr double kMaxRate = 1e6;

// Decodes one message. Errors: not JSON, not an object (or null), a text
// field that is not a string, a number field that is not an integer in the
// 64-bit range, "keepalive" or "detail" neither a boolean nor an integer,
// "duration" or "rps" not a number.
base::Result<InterTest> DecodeInterTest(std::string_view text);

// {"Type":type,"Msg":msg} in the JSON form pages expect.
std::string OutTest(std::string_view type, std::string_view msg);

// The header map of a job: header text split at line feeds, "name:value"
// lines with the value untrimmed; a later line of the same name wins.
std::map<std::string, std::string> HeaderMap(std::string_view text);

// True when the host part (with port, as written) of `url` is one of the
// comma-separated `blocked` hosts.
bool IsBlockedHost(const std::string& url, std::string_view blocked);

// "命令行参数参考： -c C -n N " plus the cookie, header and body parts.
std::string SummaryLine(const InterTest& t);

// The Msg of a "live" message: {"done","total","elapsed","left","rps",
// "p50","p99","errors","second"}; total 0 when unknown (a duration without a
// rate), left -1 when it cannot be told yet.
std::string LiveMessage(int64_t done, int64_t total, double elapsed, double duration, const SecondStats& last);

// The endpoint to mount at /tool/inter: environments come from `db` (nullptr
// when the data file is not open); tests of the comma-separated
// `blocked_hosts` are cut to one request. REQUIRES: `db` outlives the endpoint.
std::shared_ptr<net::WebSocketEndpoint> NewInterEndpoint(store::NewBolt* db, const std::string& blocked_hosts);

// Mounts the endpoint at /tool/inter. The load tester's page is the
// workbench's. REQUIRES: `db` outlives serving.
void Mount(web::Mounts& mounts, const Settings& settings, store::NewBolt* db);

}  // namespace wm::loadtest
