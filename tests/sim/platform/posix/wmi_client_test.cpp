/*
 * Runs two queries through the platform's query client: one must return the demo host's name, the
 * other must fail because its namespace is unknown.
 */
#include "lib/wmi/client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/demo_host.h"
#include "tests/sim/host/sim_test_util.h"

namespace hv::wmi {
namespace {

TEST(PlatformClientTest, ServesTheSimulatedHost) {
  // A named host may not carry the demo name expected below. A variable that is set but empty
  // counts as unset.
  if (const char* named = std::getenv("HYPERV_SIM_HOST"); named != nullptr && *named != '\0') {
    GTEST_SKIP() << "HYPERV_SIM_HOST is set";
  }
  auto client = NewPlatformQueryClient();
  ASSERT_TRUE(client.ok()) << client.error().Text();
  auto rows = (*client)->Query("root\\virtualization\\v2",
                               "SELECT Name FROM Msvm_ComputerSystem WHERE Caption = 'Hosting Computer System'");
  ASSERT_TRUE(rows.ok()) << rows.error().Text();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(sim::testing::Text((*rows)[0], "Name"), sim::demo::kHostName);
  auto missing = (*client)->Query("root\\nothing", "SELECT * FROM X");
  // As reads the error's type, so failure must be established first.
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().As<WmiError>()->kind(), FailureKind::kInvalidNamespace);
}

}  // namespace
}  // namespace hv::wmi
