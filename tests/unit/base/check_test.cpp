// Built twice: in base_test with the build's own setting and in
// base_checks_test with checks forced on, so both behaviours are exercised.
#include "base/check.h"

#include <gtest/gtest.h>

namespace wm::base {
namespace {

// Only where checks are compiled in (always in base_checks_test).
#if WM_CHECKS_ENABLED
TEST(CheckDeathTest, BrokenInvariantAbortsNamingPlaceAndReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(WM_ASSERT(1 + 1 == 3, "arithmetic holds"),
               "check_test\\.cpp:[0-9]+: invariant failed: 1 \\+ 1 == 3: arithmetic holds");
}
#endif

TEST(CheckTest, ConditionIsEvaluatedOnlyWhenChecksAreOn) {
  int calls = 0;
  WM_ASSERT(++calls == 1, "counted once");
  EXPECT_EQ(calls, WM_CHECKS_ENABLED ? 1 : 0);
}

}  // namespace
}  // namespace wm::base
