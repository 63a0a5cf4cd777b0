// The history endpoints of the workbench and the JSON form of a history
// entry. Each endpoint reads its fields from the whole form (URL-encoded
// body, then query), asks the store handed in (nullptr when the data file is not open) and answers
// one reply envelope (JSONP with "callback").
//
// They block on the store: register them to run on the work pool. Any
// thread; no state of their own.
#pragma once

#include "base/go_json.h"
#include "net/http_types.h"
#include "store/workspace.h"
#include "store/records.h"

namespace wm::workbench {

// An OutData record as pages receive it: fields in declaration order under
// their JSON keys, maps with ascending keys, empty lists and maps as null.
base::Json OutDataJson(const store::OutData& r);

// /tool/ajaxhistory: `id` (last shown sequence number, empty for the newest),
// `s` (search text) -> {"data": [OutData] or null, "isNext": bool}; 30 a page.
void ajaxhistory(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxdelhistory: `uuid` (sequence number), `md5` (request key).
void ajaxdelhistory(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxMd: `w` (request key) -> the entry, an empty entry for no key, or null.
void ajaxMd(store::NewBolt* db, const net::Request& req, net::Response& res);

}  // namespace wm::workbench
