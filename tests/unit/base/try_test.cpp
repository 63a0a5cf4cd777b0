#include "base/try.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wm::base {
namespace {

int g_calls = 0;  // evaluations of Half, to see each expression run once

Result<int> Half(int n) {
  ++g_calls;
  if (n % 2 != 0) return Err(ErrorCode::kInvalidArgument, std::to_string(n) + " is odd");
  return n / 2;
}

Result<int> Quarter(int n) {
  WM_ASSIGN_OR_RETURN(int half, Half(n));
  int quarter = -1;
  WM_ASSIGN_OR_RETURN(quarter, Half(half));  // into an existing variable
  return quarter;
}

Status EvenSteps(const std::vector<int>& steps, int* passed) {
  for (int n : steps) {
    WM_TRY(Half(n));  // a Result: its value is dropped
    WM_TRY(n > 100 ? Status(Err(ErrorCode::kLimit, "too big")) : Status::Ok());
    ++*passed;
  }
  return Status::Ok();
}

Result<std::unique_ptr<int>> Boxed(int n) {
  if (n < 0) return Err("negative");
  return std::make_unique<int>(n);
}

Result<int> Unboxed(int n) {
  WM_ASSIGN_OR_RETURN(std::unique_ptr<int> box, Boxed(n));  // move-only values move out
  return *box;
}

TEST(TryTest, AssignOrReturnStopsAtTheFirstError) {
  struct Case {
    int in;
    int calls;
    std::string error;  // empty: success with `out`
    int out;
  };
  const std::vector<Case> cases = {
      {8, 2, "", 2},
      {6, 2, "3 is odd", 0},
      {5, 1, "5 is odd", 0},
  };
  for (const auto& c : cases) {
    g_calls = 0;
    auto r = Quarter(c.in);
    EXPECT_EQ(g_calls, c.calls) << c.in;
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << c.in;
      EXPECT_EQ(*r, c.out);
    } else {
      ASSERT_FALSE(r.ok()) << c.in;
      EXPECT_EQ(r.message(), c.error);
      EXPECT_TRUE(r.error().IsInvalidArgument());
    }
  }
  EXPECT_EQ(*Unboxed(7), 7);
  EXPECT_EQ(Unboxed(-1).message(), "negative");
}

TEST(TryTest, TryReturnsTheFailingStepsErrorWithItsCode) {
  struct Case {
    std::vector<int> steps;
    int passed;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {{2, 4, 6}, 3, ErrorCode::kOk},
      {{2, 3, 6}, 1, ErrorCode::kInvalidArgument},
      {{2, 200, 6}, 1, ErrorCode::kLimit},
  };
  for (const auto& c : cases) {
    int passed = 0;
    g_calls = 0;
    Status s = EvenSteps(c.steps, &passed);
    EXPECT_EQ(s.code(), c.code);
    EXPECT_EQ(passed, c.passed);
    EXPECT_EQ(g_calls, c.passed + 1 - (c.code == ErrorCode::kOk ? 1 : 0));
  }
}

}  // namespace
}  // namespace wm::base
