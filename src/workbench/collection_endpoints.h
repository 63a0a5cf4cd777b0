// The workbench's collection endpoints: importing a collection file into
// the history and an environment file into the environments, exporting the
// history (all of it, or the entries whose address holds a search text) and
// one environment in the same formats (collection.h). Each answers one reply
// envelope; the files travel as the raw request body (imports, at most
// kMaxImportBytes) or as the envelope's data (exports).
//
// They block on the store: register them to run on the work pool. Any
// thread; no state of their own.
#pragma once

#include <cstdint>

#include "net/http_types.h"
#include "store/workspace.h"

namespace wm::workbench {

inline constexpr uint64_t kMaxImportBytes = uint64_t{32} << 20;
// The most history entries one export holds (the newest ones).
inline constexpr size_t kMaxExportEntries = 10'000;

// /tool/ajaximportcollection: body = collection file -> {"imported": n, "name", "notes": [text]}.
// All requests are saved in one transaction, the file's first request newest.
void AjaxImportCollection(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaximportenv: body = environment file -> {"id", "name", "count"}; a new environment.
void AjaxImportEnv(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxexportcollection: `s` (search text, may be empty) -> the collection.
void AjaxExportCollection(store::NewBolt* db, const net::Request& req, net::Response& res);
// /tool/ajaxexportenv: `id` (environment id) -> the environment file.
void AjaxExportEnv(store::NewBolt* db, const net::Request& req, net::Response& res);

}  // namespace wm::workbench
