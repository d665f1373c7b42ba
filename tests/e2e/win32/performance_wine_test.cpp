// The Windows program with pdh.dll: on a machine without Hyper-V counters (Wine, or a
// Windows host without the role) the performance request takes its error path (500 and
// the summary's error lines) and the plugin goes on to answer the next request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

TEST(EndToEnd, PerformanceRequestWithoutHyperVCountersAnswersTheErrorPath) {
  const std::string out = e2e::RunDemoRequestThenVersion("hv-e2e-pdh", "@performance");
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/performance\nHTTP 500"));
  EXPECT_THAT(out, HasSubstr("LogicalProcessorError Error while fetching logical processor; error: error code "));
  EXPECT_THAT(out, HasSubstr("WARN   No data found for cluster csv file system"));
  EXPECT_THAT(out, HasSubstr("PerformanceSummaryError PerformanceSummary() error: failed to fetch performance counters"));
}

}  // namespace
}  // namespace hv
