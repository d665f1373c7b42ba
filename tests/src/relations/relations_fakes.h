// Helpers for the relations tests: fixture hosts, a query client that can be made to fail
// chosen queries, and the relations service over a simulated host.
#pragma once

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/host.h"
#include "sim/wql.h"
#include "src/relations/relations.h"
#include "lib/wmi/client.h"
#include "src/repositories/wmi_repo.h"
#include "tests/support/recording_log.h"

namespace hv::testing {

inline std::string ReadFixture(std::string_view name) {
  std::ifstream in(std::string(HV_SOURCE_DIR) + "/tests/fixtures/" + std::string(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fixture document (// comments allowed, as in every fixture).
inline nlohmann::ordered_json FixtureDocument(std::string_view name) {
  return nlohmann::ordered_json::parse(ReadFixture(name), nullptr, true, /*ignore_comments=*/true);
}

inline std::shared_ptr<const sim::Host> HostFrom(const nlohmann::ordered_json& doc) {
  auto host = sim::Host::FromJson(doc, "test document");
  if (!host.ok()) {
    ADD_FAILURE() << host.error().Text();
    return nullptr;
  }
  return host.value();
}

inline std::shared_ptr<const sim::Host> ParseFixture(std::string_view name) {
  auto host = sim::Host::Parse(ReadFixture(name), name);
  if (!host.ok()) {
    ADD_FAILURE() << host.error().Text();
    return nullptr;
  }
  return host.value();
}

// A simulated host's client that fails the queries `fails` picks and counts every query.
class ScriptedClient final : public wmi::QueryClient {
 public:
  using FailWhen = std::function<bool(std::string_view wmi_namespace, std::string_view wql)>;
  ScriptedClient(std::shared_ptr<const sim::Host> host, FailWhen fails = nullptr)
      : inner_(std::move(host), [](std::chrono::steady_clock::time_point) {}), fails_(std::move(fails)) {}

  Result<std::vector<wmi::Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    ++queries;
    if (fails_ && fails_(wmi_namespace, wql)) {
      return wmi::MakeWmiError(wmi::FailureKind::kOther, "RPC server unavailable (0x800706ba)", OsCode::Hresult(0x800706ba));
    }
    return inner_.Query(wmi_namespace, wql);
  }
  std::atomic<int> queries{0};

 private:
  sim::SimQueryClient inner_;
  FailWhen fails_;
};

// The relations service over a client, with the host name source given.
inline std::shared_ptr<relations::Relations> RelationsOver(std::shared_ptr<wmi::QueryClient> client,
                                                           std::shared_ptr<logger::Log> log,
                                                           relations::HostNameSource host_name,
                                                           std::string txn = "5f0c6a1e-8d2b-4c3a-9e7f-112233445566") {
  auto factory = [client](std::shared_ptr<logger::Log> repo_log, std::string repo_txn) {
    return repositories::NewWMIRepo(std::move(repo_log), std::move(repo_txn), client);
  };
  return relations::NewRelations(
      relations::NewRelationsInfo(std::move(log), std::move(txn), config::Config{}, factory, std::move(host_name)));
}

// The host name source of a simulated host.
inline relations::HostNameSource NameOf(std::shared_ptr<const sim::Host> host) {
  return [host]() -> Result<std::string> { return host->host_name(); };
}

}  // namespace hv::testing
