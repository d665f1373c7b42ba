#include <gtest/gtest.h>

#include "src/repositories/query_runner.h"

namespace hv::repositories {
namespace {

// The texts an argument can hold that a formatter could mishandle: nothing, verbs of its own,
// quotes and back-slashes.
const std::string_view kTexts[] = {"", "5C1E-42", "100%s %d %%", R"(Microsoft:GUEST\\ab')", "Msvm_X"};

// Every query of the table, filled with each kind of argument it can take, reads as
// Sprintf writes it.
TEST(QueryText, EveryQueryReadsAsSprintfWritesIt) {
  for (const WmiQuery& query : kWmiQueries) {
    SCOPED_TRACE(query.operation);
    EXPECT_EQ(QueryText(query.format, {}, std::nullopt), Sprintf(query.format));
    for (std::string_view text : kTexts) {
      EXPECT_EQ(QueryText(query.format, std::span(&text, 1), std::nullopt), Sprintf(query.format, text));
      const std::string_view two[] = {"Msvm_HeartbeatComponentSettingData", text};
      EXPECT_EQ(QueryText(query.format, two, std::nullopt), Sprintf(query.format, two[0], two[1]));
    }
    for (std::int64_t number : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{9223372036854775807}}) {
      EXPECT_EQ(QueryText(query.format, {}, number), Sprintf(query.format, number));
    }
  }
}

// Formats whose verbs do not match the arguments, or that use other verbs, read as Sprintf
// writes them too (its "%!" notes included).
TEST(QueryText, MismatchedFormatsReadAsSprintfWritesThem) {
  const std::string_view formats[] = {
      "a '%s' b",  "%s%s", "%d", "%s and %d", "100%", "%v", "%q", "%+s", "no verbs", "%%%s%%", "%s %s %s",
  };
  const std::string_view one = "x";
  const std::string_view two[] = {"x", "y"};
  for (std::string_view format : formats) {
    SCOPED_TRACE(format);
    EXPECT_EQ(QueryText(format, {}, std::nullopt), Sprintf(format));
    EXPECT_EQ(QueryText(format, std::span(&one, 1), std::nullopt), Sprintf(format, one));
    EXPECT_EQ(QueryText(format, two, std::nullopt), Sprintf(format, two[0], two[1]));
    EXPECT_EQ(QueryText(format, {}, std::int64_t{3}), Sprintf(format, std::int64_t{3}));
  }
}

}  // namespace
}  // namespace hv::repositories
