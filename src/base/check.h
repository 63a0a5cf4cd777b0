// WM_ASSERT(cond, what): states an invariant of the program's own logic, one
// that holds whatever the input, because input was validated before it got
// here. In checked builds (NDEBUG unset, or WICKMERE_CHECKS defined, as the
// fuzzing build does) a broken invariant prints file:line, the condition and
// `what` on stderr and aborts. In other builds the macro compiles to nothing:
// the condition is not evaluated, so it may be costly and must not have side
// effects.
//
// Never use it for conditions that bad input can break (a malformed file or
// request): those are errors returned to the caller.
#pragma once

#if !defined(NDEBUG) || defined(WICKMERE_CHECKS)
#define WM_CHECKS_ENABLED 1
#else
#define WM_CHECKS_ENABLED 0
#endif

namespace wm::base {

// Prints "file:line: invariant failed: condition: what" on stderr and aborts.
[[noreturn]] void InvariantFailed(const char* file, int line, const char* condition, const char* what);

}  // namespace wm::base

#if WM_CHECKS_ENABLED
#define WM_ASSERT(cond, what) \
  ((cond) ? static_cast<void>(0) : ::wm::base::InvariantFailed(__FILE__, __LINE__, #cond, what))
#else
// Still compiled (names stay checked), never evaluated.
#define WM_ASSERT(cond, what) static_cast<void>(sizeof((cond) ? 1 : 0))
#endif
