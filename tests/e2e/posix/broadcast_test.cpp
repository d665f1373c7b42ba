// Broadcasts end to end on the simulated demo host: the relations report is posted at its
// interval with the broker-path and persist headers; an agent that answers 500 is reported
// and the loop goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(EndToEnd, RelationsArePostedAtTheirIntervalAndRefusalsAreReported) {
  // The demo configuration posts relations every 5 seconds.
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "11", "--post-status", "500", "--pipe-prefix",
                           e2e::Unique("hv-e2e-broadcast")});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = e2e::Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("INFO   started broadcast loop for relationsinfo Broadcaster with 5s timeout"));
  const std::string post =
      "[post] /agent/data broker=/hyperv/relations persist=true user-agent=longRunningPlugin answered=500";
  EXPECT_GE(Count(out, post), 2u) << out;
  EXPECT_THAT(out, HasSubstr("{\"name\":\"HV01\",\"uniqueId\":\"HV01\",\"relationshipType\":\"Host\",\"relatedTo\":["));
  EXPECT_GE(Count(out, "ERROR  unableToBroadcast relationsinfo Broadcaster: error - unable send data, response code 500"),
            2u)
      << out;
  EXPECT_THAT(out, HasSubstr("agent-sim: plugin exited with status 1"));
}

}  // namespace
}  // namespace hv
