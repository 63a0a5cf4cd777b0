#include "web/version_record.h"

#include <atomic>

#include "app/settings.h"

namespace wm::web {
namespace {

std::atomic<std::shared_ptr<const SVersion>>& slot() {
  static std::atomic<std::shared_ptr<const SVersion>> current{
      std::make_shared<const SVersion>(SVersion{settings::kVersion, "", "", false})};
  return current;
}

}  // namespace

std::shared_ptr<const SVersion> Sver() { return slot().load(); }

void PublishVersion(SVersion record) {
  slot().store(std::make_shared<const SVersion>(std::move(record)));
}

}  // namespace wm::web
