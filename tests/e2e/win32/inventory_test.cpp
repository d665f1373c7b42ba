// Under Wine there is no Hyper-V namespace: the inventory request answers with the error
// path and the plugin keeps serving.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/e2e_support.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

TEST(EndToEnd, WithoutHyperVTheInventoryRequestFailsAndThePluginKeepsServing) {
  const std::string out = e2e::RunDemoRequestThenVersion("hv-e2e-inv", "@inventory");
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/inventory\nHTTP 500 "));
  EXPECT_THAT(out, HasSubstr("ERROR  failedToFetchInventoryInfo failed to get inventory info; error: failed to "
                             "collect guest info; error error while fetching GetVMs; error:  failed to get vm data; "
                             "error "));
}

}  // namespace
}  // namespace hv
