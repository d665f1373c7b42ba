// The performance requests and broadcasts end to end on the simulated demo host: both
// requests answer 200 with their records (the generic counters from the counter file the
// build puts beside the plugin), and both reports are posted at their intervals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

TEST(EndToEnd, PerformanceRequestsAndBroadcasts) {
  // The demo configuration posts the summary every 8 s and the generic counters every 9 s.
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "12", "--pipe-prefix", e2e::Unique("hv-e2e-perf")});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = e2e::Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("{\"CreateTimeUTC\":\"0001-01-01T00:00:00Z\",\"EndpointID\":\"\""));
  EXPECT_THAT(out, HasSubstr("\"LogicalProcessor\":{\"Metric\":{\"PercentTotalTime\":"));
  EXPECT_THAT(out, HasSubstr("{\"object\":[{\"name\":\"Processor\",\"counters\":[{\"name\":\"% Processor Time\",\"instances\":[{\"name\":\"_Total\""));
  EXPECT_THAT(out, HasSubstr("{\"name\":\"LogicalDisk\",\"counters\":[{\"name\":\"% Free Space\",\"instances\":[{\"name\":\"C:\""));
  EXPECT_THAT(out, HasSubstr("[post] /agent/data broker=/hyperv/performance persist=true user-agent=longRunningPlugin answered=200"));
  EXPECT_THAT(out, HasSubstr("[post] /agent/data broker=/hyperv/performancecounter persist=true user-agent=longRunningPlugin answered=200"));
  EXPECT_THAT(out, HasSubstr("performanceinfo Broadcaster: message broadcast successful"));
  EXPECT_THAT(out, HasSubstr("genericperformancecounterinfo Broadcaster: message broadcast successful"));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("performanceinfo Broadcaster: not available")));
  EXPECT_THAT(out, ::testing::Not(HasSubstr("genericperformancecounterinfo Broadcaster: not available")));
}

}  // namespace
}  // namespace hv
