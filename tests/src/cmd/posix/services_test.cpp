// The services start-up builds over the process's platform: the registry's proc and
// relations handlers read the process's WMI session; on the simulated platform the host name
// comes from the simulated host (the demo host here).
#include "src/cmd/services.h"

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

// Each test runs against the process's WMI session, which SetUp opens over the demo host and
// TearDown closes. GoogleTest constructs the fixture first, so the initializer of registry_ runs
// before SetUp: the services are built while this session is not open yet, and only the later
// Handle calls query it. A service that queried the session while being built would not find the
// demo host.
class RegistryOverDemoHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The names and counts expected below belong to the built-in demo host. A failed assertion
    // here ends SetUp and GoogleTest skips the test body, though TearDown still runs.
    ASSERT_EQ(std::getenv("HYPERV_SIM_HOST"), nullptr) << "these tests read the built-in demo host";
    hv::logger::Config quiet;
    quiet.Destination = hv::logger::DISCARD;
    hv::logger::Create(quiet);  // the process logger, writing nowhere (already made: kept)
    auto host = hv::sim::DemoHost();
    ASSERT_TRUE(host.ok());
    // The lambda holds its own copy of the host value, because the local variable is gone once
    // SetUp returns and a client may be made later.
    ASSERT_TRUE(hv::wmi::OpenWMISessionWith([h = host.value()]() -> hv::Result<std::unique_ptr<hv::wmi::QueryClient>> {
      return std::unique_ptr<hv::wmi::QueryClient>(std::make_unique<hv::sim::SimQueryClient>(h));
    }).ok());
  }
  void TearDown() override { hv::wmi::CloseWMISession(); }

  // Builds the whole registry from a default configuration, with the same transaction ID for the
  // registry and its services.
  std::shared_ptr<hv::handlers::HandlerInteractor> Registry() {
    auto log = std::make_shared<hv::testing::RecordingLog>();
    return hv::handlers::NewHandler({}, hv::config::Config{}, log, nullptr, nullptr, "txn-registry",
                                    hv::cmd::NewServices({}, hv::cmd::ProcessPlatform(log), "txn-registry"));
  }
  std::shared_ptr<hv::handlers::HandlerInteractor> registry_ = Registry();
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
    // A machine without an endpoint lacks the key altogether instead of carrying an empty one, so
    // presence is what gets counted: two of the five here.
    if (g.contains("endpointId")) ++with_endpoint;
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

TEST_F(RegistryOverDemoHost, NamesAreExact) {
  // Lookup answers null for an unknown name. A different case or an added letter is enough to
  // miss.
  EXPECT_EQ(registry_->GetHandler("Relations"), nullptr);
  EXPECT_EQ(registry_->GetHandler("procs"), nullptr);
}

TEST_F(RegistryOverDemoHost, EveryReportHasItsHandler) {
  for (const char* name : {"inventory", "relations", "performance", "performancecounter", "proc"}) {
    EXPECT_NE(registry_->GetHandler(name), nullptr) << name;
  }
}

// Counts the queries that go through to the process's session.
class CountingSession final : public hv::wmi::QueryClient {
 public:
  // Query and Read both count, so the total holds whichever of the two a service uses.
  hv::Result<std::vector<hv::wmi::Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    ++queries;
    return session_.Query(wmi_namespace, wql);
  }
  hv::wmi::QueryRows Read(std::string_view wmi_namespace, std::string_view wql) override {
    ++queries;
    return session_.Read(wmi_namespace, wql);
  }
  int queries = 0;

 private:
  hv::wmi::SessionQueryClient session_;
};

// The collection mode the configuration names reaches the inventory and relations: per
// machine they run more queries than in bulk, and both modes answer the demo host alike.
TEST_F(RegistryOverDemoHost, TheConfiguredCollectionModeReadsTheSameReports) {
  struct Answer {
    std::string body;
    int queries = 0;
  };
  // Each call builds a new registry with its own counter, so the two modes' query counts start
  // from zero and can be compared.
  auto answer = [](const char* mode, const char* name) {
    hv::config::Config cfg;
    cfg.CollectionMode = mode;
    auto log = std::make_shared<hv::testing::RecordingLog>();
    hv::cmd::Platform platform = hv::cmd::ProcessPlatform(log);
    auto counting = std::make_shared<CountingSession>();
    // The swap has to come before NewServices, which takes the platform with the client the
    // services will query through.
    platform.wmi = counting;
    auto registry = hv::handlers::NewHandler({}, cfg, log, nullptr, nullptr, "txn",
                                             hv::cmd::NewServices(cfg, platform, "txn"));
    auto response = registry->GetHandler(name)->Handle(hv::protocol::NewRequest());
    // A lambda that returns a value cannot use ASSERT, so a failed response is recorded here and
    // becomes an empty body.
    EXPECT_TRUE(response.ok()) << response.error().Text();
    return Answer{response.ok() ? response->Body.value() : std::string(), counting->queries};
  };
  for (const char* name : {"inventory", "relations"}) {
    SCOPED_TRACE(name);
    const Answer bulk = answer("", name);
    const Answer per_vm = answer("perVM", name);
    // Without this check two failed collections would compare equal, both being empty.
    EXPECT_FALSE(bulk.body.empty());
    EXPECT_EQ(per_vm.body, bulk.body);
    // Equal bodies alone would also pass if the mode were ignored; the higher count shows that it
    // took effect.
    EXPECT_GT(per_vm.queries, bulk.queries);
  }
}

}  // namespace
