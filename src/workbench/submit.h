// The submission endpoint /tool/ajaxpost: reads the composed request from
// the URL-encoded body, substitutes the chosen environment's variables,
// sends the request with a client of its own (fresh cookie jar for what the
// target sets, the cookie text's cookies sent in their order in the one
// Cookie field, 30 s for the whole exchange, at most 10 redirects,
// certificate verification, the user's proxy or none — never one from the
// process environment), decodes the answer (bodies bounded by
// net::kMaxDecodedBody before and after decoding) and replies with one
// history record, which a work-pool job then saves in the history under the
// request key (the reply never waits for, nor sees, that save). A successful
// reply carries, after "data", a "timing" object (exchange_timing.h) that the
// history never holds. No exception
// leaves ajaxpost: one that reaches it becomes a -1 reply and a console line.
//
// Blocks on the network: register it to run on the work pool. Any thread;
// submissions share nothing but the store `db` (nullptr: nothing is saved).
// `version` is the program's version, sent in the default user agent.
#pragma once

#include <string>

#include "net/http_types.h"
#include "store/workspace.h"

namespace wm::workbench {

void ajaxpost(store::NewBolt* db, const std::string& version, const net::Request& req, net::Response& res);

// The user agent sent when the header text names none.
std::string DefaultUserAgent(const std::string& version);

}  // namespace wm::workbench
