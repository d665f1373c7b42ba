// The Windows program with pdh.dll: on a machine without Hyper-V counters (Wine, or a
// Windows host without the role) the performance request takes its error path (500 and
// the summary's error lines) and the plugin goes on to answer the next request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/util/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

TEST(EndToEnd, PerformanceRequestWithoutHyperVCountersAnswersTheErrorPath) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--pipe-prefix", e2e::Unique("hv-e2e-pdh"), "--request",
                           "@performance", "--request", "@version"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = e2e::Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out << run->stderr_text;
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/performance\nHTTP 500"));
  EXPECT_THAT(out, HasSubstr("LogicalProcessorError Error while fetching logical processor; error: error code "));
  EXPECT_THAT(out, HasSubstr("WARN   No data found for cluster csv file system"));
  EXPECT_THAT(out, HasSubstr("PerformanceSummaryError PerformanceSummary() error: failed to fetch performance counters"));
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/version\nHTTP 200 OK"));
  EXPECT_THAT(out, HasSubstr("agent-sim: plugin exited with status 1"));
}

}  // namespace
}  // namespace hv
