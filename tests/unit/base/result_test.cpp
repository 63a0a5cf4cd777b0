#include "base/result.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wm::base {
namespace {

// Each predicate is true for its own code and for no other.
TEST(ErrorTest, EachPredicateAnswersForItsCodeOnly) {
  using Pred = bool (Error::*)() const;
  struct Case {
    ErrorCode code;
    Pred pred;
  };
  const std::vector<Case> cases = {
      {ErrorCode::kInvalidArgument, &Error::IsInvalidArgument},
      {ErrorCode::kNotFound, &Error::IsNotFound},
      {ErrorCode::kAlreadyExists, &Error::IsAlreadyExists},
      {ErrorCode::kFailedPrecondition, &Error::IsFailedPrecondition},
      {ErrorCode::kLimit, &Error::IsLimit},
      {ErrorCode::kIncompatible, &Error::IsIncompatible},
      {ErrorCode::kCorrupt, &Error::IsCorrupt},
      {ErrorCode::kIo, &Error::IsIo},
  };
  for (const auto& made : cases) {
    const Error e = Err(made.code, "text");
    for (const auto& asked : cases) {
      EXPECT_EQ((e.*asked.pred)(), made.code == asked.code)
          << "made " << int(made.code) << ", asked " << int(asked.code);
    }
  }
  const Error plain = Err("plain");
  for (const auto& asked : cases) EXPECT_FALSE((plain.*asked.pred)()) << int(asked.code);
}

TEST(ErrorTest, TextsStayVerbatimWhateverTheCode) {
  static constexpr ErrorText kGone{ErrorCode::kNotFound, "没有了: gone"};
  const Error from_constant = Err(kGone);
  EXPECT_EQ(from_constant.message, "没有了: gone");
  EXPECT_EQ(from_constant.code, ErrorCode::kNotFound);
  EXPECT_EQ(Err("as typed ").message, "as typed ");
  EXPECT_EQ(Err("as typed ").code, ErrorCode::kUnknown);
  // A constant compares with and joins strings by its text.
  EXPECT_TRUE(std::string("没有了: gone") == kGone);
  EXPECT_FALSE(std::string("没有了") == kGone);
  EXPECT_EQ(std::string(kGone) + "!", "没有了: gone!");
}

TEST(ResultTest, CodeIsOkOnSuccessAndTheErrorsOtherwise) {
  EXPECT_EQ(Result<int>(3).code(), ErrorCode::kOk);
  EXPECT_EQ(Result<int>(Err(ErrorCode::kLimit, "big")).code(), ErrorCode::kLimit);
  EXPECT_EQ(Result<int>(Err("?")).code(), ErrorCode::kUnknown);
  EXPECT_EQ(Status::Ok().code(), ErrorCode::kOk);
  const Status failed = Err(ErrorCode::kCorrupt, "bad page");
  EXPECT_EQ(failed.code(), ErrorCode::kCorrupt);
  EXPECT_TRUE(failed.error().IsCorrupt());
  EXPECT_EQ(failed.message(), "bad page");
}

}  // namespace
}  // namespace wm::base
