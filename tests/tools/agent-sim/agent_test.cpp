/*
 * Checks how the simulator reads request entries and sleep lengths. The entry check returns an
 * empty text for a usable entry and otherwise a message; the length parser returns a duration, or
 * nothing when it refuses the text.
 */
#include "tools/agent-sim/agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace hv::agentsim {
namespace {

using ::testing::HasSubstr;

TEST(RequestEntryProblem, AcceptsTheRequestSyntaxAndNamesWhatIsWrongOtherwise) {
  // Names after "@" match in any letter case: "@Version" passes although the messages spell it
  // @version.
  for (const char* good : {"/hyperv/version", "/hyperv/action eyJhIjoxfQ==", "@inventory", "@Version", "&@relations",
                           "!sleep 500", "!sleep 300s", "!sleep 1m30s", "!interrupt", "!config {}"}) {
    EXPECT_EQ(RequestEntryProblem(good), "") << good;
  }
  struct Case {
    const char* entry;
    const char* says;
  } cases[] = {
      {"!sleep", "!sleep takes milliseconds"},
      {"!sleep abc", "!sleep takes milliseconds"},
      {"!sleep -5s", "!sleep takes milliseconds"},
      {"!sleep 5 parsecs", "!sleep takes milliseconds"},
      {"!stop", "unknown command; the commands are !sleep LENGTH, !interrupt and !config TEXT"},
      {"@inventry", "unknown name @inventry; the names are @version, @processes"},
      {"&@nothing", "unknown name @nothing"},
      {"hyperv/version", "a path beginning with \"/\""},
      {"", "no request path"},
      {"& body", "no request path"},
  };
  for (const auto& c : cases) {
    const std::string problem = RequestEntryProblem(c.entry);
    EXPECT_THAT(problem, HasSubstr(c.says)) << c.entry;
    // Searching backwards from position 0 can match only at the start, so the message must open
    // with the quoted entry, as in "!sleep abc" with its quotes.
    EXPECT_EQ(problem.rfind(std::string("\"") + c.entry + "\"", 0), 0u) << "names the entry: " << problem;
  }
}

TEST(SleepLength, MillisecondsOrALengthWithAUnit) {
  EXPECT_EQ(SleepLength("300"), std::chrono::milliseconds(300));
  // A bare number counts milliseconds and a unit scales it: 300s is 300 * 1000, and 1m30s is 60000
  // + 30000 = 90000.
  EXPECT_EQ(SleepLength("300s"), std::chrono::milliseconds(300000));
  EXPECT_EQ(SleepLength("1m30s"), std::chrono::milliseconds(90000));
  // Zero is a valid length, distinct from the empty result of a refused text.
  EXPECT_EQ(SleepLength("0"), std::chrono::milliseconds(0));
  EXPECT_FALSE(SleepLength(""));
  EXPECT_FALSE(SleepLength("3 s"));
  EXPECT_FALSE(SleepLength("-1s"));
}

}  // namespace
}  // namespace hv::agentsim
