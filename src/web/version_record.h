// The version record: what the project's site last announced. Read by every
// page rendering, replaced whole by the version check. Readers always see one
// complete record (published by an atomic swap). Any thread.
#pragma once

#include <atomic>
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

class VersionRecord {
 public:
  // Starts as the built-in record: V = `builtin_version`, nothing else set.
  explicit VersionRecord(const std::string& builtin_version)
      : current_(std::make_shared<const SVersion>(SVersion{builtin_version, "", "", false})) {}

  // The current record.
  std::shared_ptr<const SVersion> Sver() const { return current_.load(); }
  void Publish(SVersion record) { current_.store(std::make_shared<const SVersion>(std::move(record))); }

 private:
  std::atomic<std::shared_ptr<const SVersion>> current_;
};

}  // namespace wm::web
