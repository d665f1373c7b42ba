// The registry makes the proc and relations handlers over the process's WMI session; on the
// simulated platform the host name comes from the simulated host (the demo host here).
#include "src/handlers/handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lib/runtime/logger/logger.h"
#include "sim/demo_host.h"
#include "sim/wql.h"
#include "lib/wmi/session.h"
#include "tests/support/recording_log.h"

namespace {

// Prepares the process-wide state that the handlers rely on: a silent logger and a WMI session
// over the demo host. The session is opened before each test and closed after it, so no test sees
// the session of another.
class RegistryOverDemoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names and counts expected below belong to the demo host, so the test stops here if the
    // variable is set.
    ASSERT_EQ(std::getenv("HYPERV_SIM_HOST"), nullptr) << "these tests read the built-in demo host";
    hv::logger::Config quiet;
    quiet.Destination = hv::logger::DISCARD;
    hv::logger::Create(quiet);  // the process logger, writing nowhere (already made: kept)
    auto host = hv::sim::DemoHost();
    ASSERT_TRUE(host.ok());
    // The callable holds its own copy of the host value, so it does not depend on the local
    // variable, which ends with SetUp.
    ASSERT_TRUE(hv::wmi::OpenWMISessionWith([h = host.value()]() -> hv::Result<std::unique_ptr<hv::wmi::QueryClient>> {
      return std::unique_ptr<hv::wmi::QueryClient>(std::make_unique<hv::sim::SimQueryClient>(h));
    }).ok());
  }
  void TearDown() override { hv::wmi::CloseWMISession(); }

  // Made with the fixture object, before SetUp opens the session; the handlers are fetched from it
  // only in the test bodies, when the session is open.
  std::shared_ptr<hv::handlers::HandlerInteractor> registry_ = hv::handlers::NewHandler(
      {}, hv::config::Config{}, std::make_shared<hv::testing::RecordingLog>(), nullptr, nullptr, "txn-registry");
};

TEST_F(RegistryOverDemoHost, RelationsHandlerReportsTheSimulatedHost) {
  auto handler = registry_->GetHandler("relations");
  ASSERT_NE(handler, nullptr);
  auto response = handler->Handle(hv::protocol::NewRequest());
  ASSERT_TRUE(response.ok()) << response.error().Text();
  auto body = nlohmann::ordered_json::parse(response->Body.value());
  EXPECT_EQ(body["name"], hv::sim::demo::kHostName);
  EXPECT_EQ(body["relationshipType"], "Host");
  ASSERT_EQ(body["relatedTo"].size(), 5u);
  int with_endpoint = 0;
  for (const auto& g : body["relatedTo"]) {
    // A guest without an endpoint lacks the key altogether, so presence is what gets counted: two
    // of the five have one.
    if (g.contains("endpointId")) ++with_endpoint;
    // The guest is found by its id, so the order of the list does not matter.
    if (g["uniqueId"] == hv::sim::demo::kWeb01) {
      EXPECT_EQ(g["endpointId"], hv::sim::demo::kWeb01EndpointId);
    }
  }
  EXPECT_EQ(with_endpoint, 2);
}

TEST_F(RegistryOverDemoHost, ProcHandlerListsProcesses) {
  auto handler = registry_->GetHandler("proc");
  ASSERT_NE(handler, nullptr);
  auto response = handler->Handle(hv::protocol::NewRequest());
  ASSERT_TRUE(response.ok()) << response.error().Text();
  auto body = nlohmann::ordered_json::parse(response->Body.value());
  ASSERT_TRUE(body.is_array());
  EXPECT_FALSE(body.empty());
  for (const auto& p : body) EXPECT_TRUE(p.contains("name"));
}

// A name that differs in case or by one extra letter yields a null pointer, not the nearest
// handler, so callers have to check the result.
TEST_F(RegistryOverDemoHost, NamesAreExact) {
  EXPECT_EQ(registry_->GetHandler("Relations"), nullptr);
  EXPECT_EQ(registry_->GetHandler("procs"), nullptr);
}

}  // namespace
