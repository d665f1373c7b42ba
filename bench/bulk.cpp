// Bulk against per-machine collection: one inventory report of a generated host (10, 100
// and 1,000 machines) at 2 ms and at 30 ms per WQL query, both modes side by side.
//
//   BM_Inventory/<mode>/<machines>/<latency ms>: counters `queries` (per report) and
//   `wall_s` (the report's wall time, the simulated latency included). mode 0 = per machine,
//   1 = bulk. On a machine whose cores are shared, wall_s also holds the time the thread
//   waited for a core: read it together with queries x latency. The plugin's own CPU time is
//   measured by bench_bulk_memory (on prepared answers, without a clock read per query).
//
// The per-machine report of 1,000 machines at 30 ms (about 24,000 queries, 12 minutes) is not
// run: the 2 ms run reports `est_30ms_s`, its wall time plus 28 ms per query it made.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/support/null_sinks.h"
#include "sim/files.h"
#include "sim/generator.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/bulk_guest.h"
#include "src/inventory/inventory.h"

namespace {

using hv::bench::NullLog;
using hv::bench::NullWriter;

using namespace hv;

class CountingClient final : public wmi::QueryClient {
 public:
  explicit CountingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    ++queries;
    return inner_->Query(ns, wql);
  }
  std::int64_t queries = 0;

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
};

void BM_Inventory(benchmark::State& state) {
  const auto mode = state.range(0) == 0 ? config::CollectionMode::kPerVM : config::CollectionMode::kBulk;
  sim::GeneratorOptions options;
  options.vm_count = static_cast<int>(state.range(1));
  options.query_latency_ms = static_cast<int>(state.range(2));
  auto host = sim::GenerateHost(options);
  if (!host.ok()) {
    state.SkipWithError(host.error().Text().c_str());
    return;
  }
  auto log = std::make_shared<NullLog>();
  NullWriter out;
  auto client = std::make_shared<CountingClient>(std::make_shared<sim::SimQueryClient>(*host));
  auto guests = inventory::NewGuestInfoIn(mode, log, "bench", client, sim::NewSimFileSystem(*host), &out);
  auto iscsi = repositories::NewISCSIRepo(log, "bench", sim::NewSimIscsiDiscovery(*host));
  auto hosts = inventory::NewHostInfo(log, "bench", repositories::NewWMIRepo(log, "bench", client), iscsi);
  auto service = inventory::NewInventory(inventory::NewInventoryInfo(log, "bench", guests, hosts));

  double wall = 0;
  std::int64_t queries = 0;
  for (auto _ : state) {
    client->queries = 0;
    const auto start = std::chrono::steady_clock::now();
    auto report = service->Fetch();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    queries = client->queries;
    if (!report.ok()) state.SkipWithError(report.error().Text().c_str());
    benchmark::DoNotOptimize(report);
  }
  wall /= static_cast<double>(state.iterations());
  state.counters["queries"] = static_cast<double>(queries);
  state.counters["wall_s"] = wall;
  if (options.query_latency_ms == 2) state.counters["est_30ms_s"] = wall + static_cast<double>(queries) * 0.028;
}

void Args(benchmark::internal::Benchmark* b) {
  for (int latency : {2, 30}) {
    for (int vms : {10, 100, 1000}) {
      for (int mode : {0, 1}) {
        if (mode == 0 && vms == 1000 && latency == 30) continue;  // estimated from the 2 ms run
        b->Args({mode, vms, latency});
      }
    }
  }
}

BENCHMARK(BM_Inventory)->Apply(Args)->ArgNames({"mode", "vms", "ms"})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
