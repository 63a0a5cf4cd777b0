// Early returns for functions that return base::Status or base::Result<T>.
//
//   WM_TRY(status_or_result_expr);
//     Evaluates the expression once; if it failed, returns its Error from the
//     enclosing function. The value of a successful Result is dropped.
//
//   WM_ASSIGN_OR_RETURN(lhs, result_expr);
//     Evaluates the Result once; if it failed, returns its Error, otherwise
//     moves the value into lhs, which may declare a variable
//     (`WM_ASSIGN_OR_RETURN(auto tx, db.Begin(true));`) or name an existing
//     one. Expands to several statements: do not use it as the body of an
//     unbraced if or loop.
//
// The enclosing function must return Status or a Result<U> (both are built
// from an Error).
#pragma once

#include <utility>

#include "base/result.h"

#define WM_TRY(expr)                                         \
  do {                                                       \
    auto&& wm_try_outcome_ = (expr);                         \
    if (!wm_try_outcome_.ok()) return wm_try_outcome_.error(); \
  } while (false)

#define WM_TRY_CONCAT_INNER_(a, b) a##b
#define WM_TRY_CONCAT_(a, b) WM_TRY_CONCAT_INNER_(a, b)

#define WM_ASSIGN_OR_RETURN(lhs, ...) \
  WM_ASSIGN_OR_RETURN_IMPL_(WM_TRY_CONCAT_(wm_try_result_, __LINE__), lhs, __VA_ARGS__)

#define WM_ASSIGN_OR_RETURN_IMPL_(tmp, lhs, ...)    \
  auto tmp = (__VA_ARGS__);                         \
  if (!tmp.ok()) return tmp.error();                \
  lhs = std::move(tmp).value()
