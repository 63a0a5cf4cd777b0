#include "embedded_archives.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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

void ReleasePages(std::string_view archive) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Only whole pages inside the archive, so neighbouring data is untouched.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(archive.data()) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(archive.data()) + archive.size()) / page * page;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace wm::assets
