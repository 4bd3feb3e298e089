// The unwrapping macros of core/result.h: the value goes on, the first
// error comes back, and each expression is evaluated once.
#include "core/result.h"

#include <gtest/gtest.h>

#include <string>

namespace mvl {
namespace {

// Counts the call before it checks the value, so a failing call is counted as well. The tests read
// calls to see how often a macro evaluated its expression.
Result<int> number(int value, int& calls) {
  ++calls;
  if (value < 0) return Error{"negative: " + std::to_string(value)};
  return value;
}

Result<std::string> sum_text(int a, int b, int& calls) {
  MVL_ASSIGN_OR_RETURN(const int first, number(a, calls));
  int second = 0;
  MVL_ASSIGN_OR_RETURN(second, number(b, calls));  // into a variable that exists
  return std::to_string(first + second);
}

// The errors of a Result<std::string> and of a Result<int> both have to come back as a Status
// here. MVL_TRY checks its result and drops the value.
Status both(int a, int b, int& calls) {
  MVL_ASSIGN_OR_RETURN(auto text, sum_text(a, b, calls));
  MVL_TRY(number(static_cast<int>(text.size()) - 2, calls));
  return {};
}

TEST(ResultMacros, UnwrapValuesAndReturnTheFirstError) {
  int calls = 0;
  auto sum = sum_text(2, 3, calls);
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(*sum, "5");
  EXPECT_EQ(calls, 2);

  calls = 0;
  auto failed = sum_text(-1, 3, calls);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "negative: -1");
  EXPECT_EQ(calls, 1);  // the second expression never ran

  calls = 0;
  // The first value passes, so the second expression does run before its error comes back.
  EXPECT_EQ(sum_text(1, -7, calls).error(), "negative: -7");
  EXPECT_EQ(calls, 2);

  calls = 0;
  EXPECT_TRUE(both(40, 2, calls).ok());  // "42": 2 - 2 = 0
  EXPECT_EQ(calls, 3);
  // The counter still holds 3 here, so only the error is compared.
  EXPECT_EQ(both(4, 2, calls).error(), "negative: -1");  // "6": 1 - 2
}

TEST(ResultMacros, AResultHeldInAVariableIsNotMovedFrom) {
  const Result<std::string> held = std::string("kept");
  // The macro returns from the function around it, so each unwrapping sits in a lambda and not in
  // the test body.
  auto copy = [&]() -> Result<std::string> {
    MVL_ASSIGN_OR_RETURN(std::string text, held);
    return text + "!";
  };
  EXPECT_EQ(*copy(), "kept!");
  EXPECT_EQ(*held, "kept");
  // Without const, a move out of the named result would compile and could leave it empty.
  Result<std::string> mutable_held = std::string("still");
  auto again = [&]() -> Result<std::string> {
    MVL_ASSIGN_OR_RETURN(std::string text, mutable_held);
    return text;
  };
  EXPECT_EQ(*again(), "still");
  EXPECT_EQ(*mutable_held, "still");
}

}  // namespace
}  // namespace mvl
