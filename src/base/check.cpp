#include "base/check.h"

#include <cstdio>
#include <cstdlib>

namespace wm::base {

void InvariantFailed(const char* file, int line, const char* condition, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant failed: %s: %s\n", file, line, condition, what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace wm::base
