// The whole report on small hand-made hosts, byte for byte: the JSON, the ERROR log lines
// and the standard output, each kept beside the host fixture under tests/fixtures/inventory.
// HV_UPDATE_GOLDEN=1 rewrites the expected files (review the diff before committing).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/src/inventory/inventory_env.h"

namespace hv::inventory::testing {
namespace {

std::string Dir() { return std::string(HV_SOURCE_DIR) + "/tests/fixtures/inventory/"; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Expect(const std::string& path, const std::string& actual) {
  if (std::getenv("HV_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(Read(path), actual) << path;
}

class FixtureTest : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureTest, ReportLogAndOutputAreExactlyAsExpected) {
  const std::string name = GetParam();
  auto host = sim::Host::LoadFile(Dir() + name + ".json");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  InventoryEnv env(*host);
  Result<model::inventory::Inventory> report = env.service->Fetch();
  ASSERT_TRUE(report.ok()) << report.error().Text();
  Expect(Dir() + name + ".expected.json", ReportJSON(*report) + "\n");
  std::string log;
  for (const auto& line : env.errors()) log += line + "\n";
  Expect(Dir() + name + ".expected.log", log);
  Expect(Dir() + name + ".expected.stdout", env.out.text());

  // A second report reads everything afresh and is the same.
  InventoryEnv again(*host);
  Result<model::inventory::Inventory> second = again.service->Fetch();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, *report);
}

INSTANTIATE_TEST_SUITE_P(Hosts, FixtureTest, ::testing::Values("empty_host", "legacy_host", "odd_guests"));

}  // namespace
}  // namespace hv::inventory::testing
