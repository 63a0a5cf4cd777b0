#include "embedded_archives.h"

extern "C" {
extern const char wm_views_zip_start[];
extern const char wm_views_zip_end[];
extern const char wm_static_zip_start[];
extern const char wm_static_zip_end[];
}

namespace wm::assets {

std::string_view ViewArchive() {
  return {wm_views_zip_start, static_cast<size_t>(wm_views_zip_end - wm_views_zip_start)};
}

std::string_view StaticArchive() {
  return {wm_static_zip_start, static_cast<size_t>(wm_static_zip_end - wm_static_zip_start)};
}

}  // namespace wm::assets
