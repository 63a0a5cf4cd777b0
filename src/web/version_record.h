// The version record: what the project's site last announced. Read by every
// page rendering, replaced whole by the version check. Readers always see one
// complete record (published by an atomic swap). Any thread.
#pragma once

#include <memory>
#include <string>

#include "base/go_json.h"

namespace wm::web {

struct SVersion {
  std::string V;
  std::string Z;
  std::string S;
  bool IsN = false;

  base::Json ToJson() const { return base::Json{{"V", V}, {"Z", Z}, {"S", S}, {"IsN", IsN}}; }
};

// The current record; starts as the built-in version until PublishVersion().
std::shared_ptr<const SVersion> Sver();
void PublishVersion(SVersion record);

}  // namespace wm::web
