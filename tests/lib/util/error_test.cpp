#include "lib/util/error.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace hv {
namespace {

// Runs HV_RETURN_IF_ERROR on the outcome and answers what the function returned: the
// outcome's error, or the text "passed" when it went on.
template <class Outcome>
Error ReturnIfError(const Outcome& outcome) {
  HV_RETURN_IF_ERROR(outcome);
  return Error("passed");
}

TEST(ReturnIfError, PassesOnlyAnOkOutcomeOfEveryKind) {
  EXPECT_EQ(ReturnIfError(Error()).Text(), "passed");
  EXPECT_EQ(ReturnIfError(Error("cause")).Text(), "cause");
  EXPECT_EQ(ReturnIfError(Result<int>(1)).Text(), "passed");
  EXPECT_EQ(ReturnIfError(Result<int>(Error("cause"))).Text(), "cause");
  EXPECT_EQ(ReturnIfError(Partial<std::vector<int>>({1, 2})).Text(), "passed");
  // A partial result that failed stops the caller although it holds a value.
  EXPECT_EQ(ReturnIfError(Partial<std::vector<int>>({1, 2}, Error("cause"))).Text(), "cause");
  EXPECT_EQ(ReturnIfError(Partial<std::vector<int>>(Error("cause"))).Text(), "cause");
}

// A partial result with fields of its own beside the value (a query's rows and whether it
// got as far as reading them) is still a partial result to the macro.
struct PartialWithMore : Partial<std::vector<int>> {
  bool reading = false;
  PartialWithMore(std::vector<int> v, Error e, bool read) : Partial(std::move(v), std::move(e)), reading(read) {}
};

TEST(ReturnIfError, PassesOnlyAnOkOutcomeOfADerivedPartial) {
  EXPECT_EQ(ReturnIfError(PartialWithMore({1}, Error(), true)).Text(), "passed");
  EXPECT_EQ(ReturnIfError(PartialWithMore({1}, Error("cause"), true)).Text(), "cause");
  EXPECT_EQ(ReturnIfError(PartialWithMore({}, Error("cause"), false)).Text(), "cause");
}

TEST(Partial, KeepsItsValueBesideItsError) {
  const Partial<std::string> none;
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.value, "");

  const Partial<std::string> failed("read so far", Error("cut short"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.value, "read so far");
  EXPECT_EQ(failed.error.Text(), "cut short");

  const Partial<std::string> only_error(Error("no value"));
  EXPECT_FALSE(only_error.ok());
  EXPECT_EQ(only_error.value, "");
}

}  // namespace
}  // namespace hv
