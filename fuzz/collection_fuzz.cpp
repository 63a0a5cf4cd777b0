// Collection and environment files from outside: ParseCollection and
// ParseEnvironment must end in a value or an error, never a crash, and stay
// within their bounds. Each imported record is saved under the key of its
// own texts, and exporting what was imported and importing it again keeps
// the number of requests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "web/reply.h"
#include "workbench/collection.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string baseText(const wm::store::OutData& r, const char* key) {
  auto it = r.Base.find(key);
  return it == r.Base.end() ? std::string() : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto env = wm::workbench::ParseEnvironment(text);
  if (env.ok()) check(env->variables.size() <= wm::workbench::kMaxCollectionRequests);
  auto parsed = wm::workbench::ParseCollection(text);
  if (!parsed.ok()) return 0;
  check(parsed->requests.size() <= wm::workbench::kMaxCollectionRequests);
  std::vector<wm::store::OutData> records;
  for (const auto& r : parsed->requests) {
    const wm::store::OutData& rec = r.record;
    check(r.key == rec.Md5UUid);
    check(r.key == wm::web::Md5(baseText(rec, "requrl") + baseText(rec, "parms") + baseText(rec, "ck") +
                                baseText(rec, "proxy") + baseText(rec, "header")));
    records.push_back(rec);
  }
  const std::string again = wm::base::GoJson(wm::workbench::CollectionJson("fuzz", records));
  auto reparsed = wm::workbench::ParseCollection(again);
  check(reparsed.ok() && reparsed->requests.size() == records.size());
  return 0;
}
