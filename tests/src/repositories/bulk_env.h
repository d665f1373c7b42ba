// Both collection modes over one simulated host: the inventory and relations reports with
// their log records, standard output and the number of WQL queries each took.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/json/marshal.h"
#include "sim/files.h"
#include "sim/host.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/bulk_guest.h"
#include "src/relations/relations.h"
#include "src/repositories/bulk_wmi_repo.h"
#include "tests/src/inventory/inventory_env.h"
#include "tests/support/recording_log.h"

namespace hv::testing {

using config::CollectionMode;

// The simulated host's client, counting the queries.
class CountingClient final : public wmi::QueryClient {
 public:
  // The callback ignores the time point it is handed, so it adds no waiting of its own to a run.
  explicit CountingClient(std::shared_ptr<const sim::Host> host)
      : inner_(std::move(host), [](std::chrono::steady_clock::time_point) {}) {}
  Result<std::vector<wmi::Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    // Counted before the query runs, so that failed queries count too.
    ++queries;
    return inner_.Query(wmi_namespace, wql);
  }
  // Atomic, so that queries issued from several threads at once are all counted.
  std::atomic<int> queries{0};

 private:
  sim::SimQueryClient inner_;
};

// What one report gave: its JSON (or the error's text), every log record, the standard
// output, and the queries it took.
struct Outcome {
  std::string json;
  std::vector<std::string> log;
  std::string out;
  // ExpectSame does not compare this field, so the two modes may differ in it.
  int queries = 0;
};

// Gives one line per record in logging order, such as "ERROR txn-2 ...", so that comparing lines
// also compares level and transaction.
inline std::vector<std::string> LogLines(const RecordingLog& log) {
  std::vector<std::string> lines;
  for (const auto& r : log.records()) lines.push_back(r.level + " " + r.txn + " " + r.message);
  return lines;
}

// The mode reaches only the guest side; the host side is built the same way in both. Both sides
// share one log and one client, so the record order and the query count cover the whole report.
inline Outcome InventoryIn(CollectionMode mode, std::shared_ptr<const sim::Host> host) {
  auto log = std::make_shared<RecordingLog>();
  auto client = std::make_shared<CountingClient>(host);
  // Handed over by address, so it has to outlive the fetch, and its text is read only afterwards.
  inventory::testing::CaptureWriter out;
  const std::string txn = "txn-1";
  auto guests = inventory::NewGuestInfoIn(mode, log, txn, client, sim::NewSimFileSystem(host), &out);
  auto iscsi = repositories::NewISCSIRepo(log, txn, sim::NewSimIscsiDiscovery(host));
  auto hosts = inventory::NewHostInfo(log, txn, repositories::NewWMIRepo(log, txn, client), iscsi);
  auto service = inventory::NewInventory(inventory::NewInventoryInfo(log, txn, guests, hosts));
  Result<model::inventory::Inventory> report = service->Fetch();
  Outcome o;
  // An error becomes text, so that two modes which both fail can still be compared.
  o.json = report.ok() ? inventory::testing::ReportJSON(*report) : "error: " + report.error().Text();
  o.log = LogLines(*log);
  o.out = out.text();
  o.queries = client->queries;
  return o;
}

// Nothing captures standard output here, so that field stays empty in both modes and compares
// equal.
inline Outcome RelationsIn(CollectionMode mode, std::shared_ptr<const sim::Host> host) {
  auto log = std::make_shared<RecordingLog>();
  auto client = std::make_shared<CountingClient>(host);
  // The factory captures the client, so every repository it makes adds to the same query count.
  auto factory = [client, mode](std::shared_ptr<logger::Log> repo_log, std::string txn) {
    return repositories::NewWMIRepoIn(mode, std::move(repo_log), std::move(txn), client);
  };
  auto name = [host]() -> Result<std::string> { return host->host_name(); };
  auto service = relations::NewRelations(
      relations::NewRelationsInfo(log, "txn-2", config::Config{}, factory, name));
  Result<relations::Relation> report = service->Fetch();
  Outcome o;
  if (report.ok()) {
    auto text = json::Marshal(*report);
    o.json = text.ok() ? *text : "marshal error: " + text.error().Text();
  } else {
    o.json = "error: " + report.error().Text();
  }
  o.log = LogLines(*log);
  o.queries = client->queries;
  return o;
}

// Expects the two modes' outcomes to be the same, byte for byte.
inline void ExpectSame(const Outcome& per_vm, const Outcome& bulk, const std::string& what) {
  EXPECT_EQ(per_vm.json, bulk.json) << what;
  EXPECT_EQ(per_vm.out, bulk.out) << what;
  // Stops here when the lengths differ, because the loop below indexes both logs up to the length
  // of the first.
  ASSERT_EQ(per_vm.log.size(), bulk.log.size()) << what;
  for (std::size_t i = 0; i < per_vm.log.size(); ++i) EXPECT_EQ(per_vm.log[i], bulk.log[i]) << what << " line " << i;
}

}  // namespace hv::testing
