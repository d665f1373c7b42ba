/*
 * Runs one environment variable through unset, malformed and valid texts and checks which are read
 * as milliseconds.
 */
#include "lib/util/env.h"

#include <gtest/gtest.h>

#include <optional>

namespace hv::util {
namespace {

TEST(LookupEnvMilliseconds, TakesOnlyAWholePositiveNumber) {
  constexpr const char* kName = "HV_TEST_ENV_MILLISECONDS";
  const struct {
    std::optional<const char*> value;
    std::optional<long long> want;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},   {"abc", std::nullopt}, {"0", std::nullopt},
      {"-5", std::nullopt},         {"12x", std::nullopt}, {" 7", std::nullopt},  {"250", 250},
      {"86400000", 86400000},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ASSERT_TRUE(SetEnv(kName, *c.value).ok());
    } else {
      // Removes the variable so that no earlier value reaches this row.
      ASSERT_TRUE(UnsetEnv(kName).ok());
    }
    const std::optional<std::chrono::milliseconds> got = LookupEnvMilliseconds(kName);
    SCOPED_TRACE(c.value.value_or("(not set)"));
    // Stops the test on a mismatch, so c.want is known to hold a value when it is read below.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->count(), *c.want);
    }
  }
  ASSERT_TRUE(UnsetEnv(kName).ok());
}

}  // namespace
}  // namespace hv::util
