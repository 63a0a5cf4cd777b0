// Collection files (format v2.1, the JSON that API clients exchange) and
// their environment files, turned into history records and environments,
// and back.
//
// Import: each request of a collection (folders walked in order) becomes one
// history record in the form a workbench submission stores, so that the
// page refills the composer from it: method, address, header text, body
// kind and body ("cy" "1" for url-encoded bodies, "2" raw with its content
// type, "3" form-data with "@name=path" file fields). Basic and bearer
// authorisation become an Authorization line. What cannot be carried over
// is named in the notes.
//
// Export: history records become a collection whose requests send what the
// workbench sends: the same address rule, header lines, Content-Type, Cookie
// field and body bytes (raw), form-data as form-data.
//
// Outside input is bounded: at most kMaxCollectionRequests requests and
// folders nested at most kMaxFolderDepth deep. Pure functions; any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/go_json.h"
#include "base/result.h"
#include "store/records.h"

namespace wm::workbench {

inline constexpr size_t kMaxCollectionRequests = 10'000;
inline constexpr int kMaxFolderDepth = 32;

struct ImportedRequest {
  std::string key;        // the request key the record is saved under
  store::OutData record;  // Base, HeaderBase ("Method", "URL"), ReqHeader, Method, Md5UUid
};

struct CollectionImport {
  std::string name;
  std::vector<ImportedRequest> requests;  // in the order of the file
  std::vector<std::string> notes;         // what was left out, for the user
};

// Errors: text that is not JSON, JSON that is no collection, too many
// requests, folders nested too deep.
base::Result<CollectionImport> ParseCollection(std::string_view text);

struct EnvironmentFile {
  std::string name;
  std::vector<std::pair<std::string, std::string>> variables;  // enabled ones, in file order
};

// Errors: text that is not JSON, JSON without a "values" list.
base::Result<EnvironmentFile> ParseEnvironment(std::string_view text);

// A collection named `name` holding one request per record, in the given order.
base::Json CollectionJson(std::string_view name, const std::vector<store::OutData>& records);

// An environment file named `name` with `variables`.
base::Json EnvironmentJson(std::string_view name, const std::map<std::string, std::string>& variables);

}  // namespace wm::workbench
