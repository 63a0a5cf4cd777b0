// The load-test WebSocket endpoint /tool/inter. The page sends one InterTest
// message per test; the endpoint substitutes the chosen environment's
// variables, runs the job with the engine while relaying progress ("rate"
// messages about once a second) and ends the test with one "S" message: a
// command-line style summary followed by the HTML report. Tests on one
// connection run one after another; a test stops when its page connection
// is gone.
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
};

// Decodes one message. Errors: not JSON, not an object (or null), a text
// field that is not a string, a number field that is not an integer in the
// 64-bit range.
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

// The endpoint to mount at /tool/inter: environments come from `db` (nullptr
// when the data file is not open); tests of the comma-separated
// `blocked_hosts` are cut to one request. REQUIRES: `db` outlives the endpoint.
std::shared_ptr<net::WebSocketEndpoint> NewInterEndpoint(store::NewBolt* db, const std::string& blocked_hosts);

// Mounts the endpoint at /tool/inter. The load tester's page is the
// workbench's. REQUIRES: `db` outlives serving.
void Mount(web::Mounts& mounts, const Settings& settings, store::NewBolt* db);

}  // namespace wm::loadtest
