// Under Wine there is no Hyper-V namespace: the inventory request answers with the error
// path and the plugin keeps serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/util/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

TEST(EndToEnd, WithoutHyperVTheInventoryRequestFailsAndThePluginKeepsServing) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--pipe-prefix", e2e::Unique("hv-e2e-inv"), "--request",
                           "@inventory", "--request", "@version"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = e2e::Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/inventory\nHTTP 500 "));
  EXPECT_THAT(out, HasSubstr("ERROR  failedToFetchInventoryInfo failed to get inventory info; error: failed to "
                             "collect guest info; error error while fetching GetVMs; error:  failed to get vm data; "
                             "error "));
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/version\nHTTP 200 OK\n"));
  EXPECT_THAT(out, HasSubstr("agent-sim: plugin exited with status 1"));
}

}  // namespace
}  // namespace hv
