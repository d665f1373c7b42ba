// Bulk against per-machine collection: one inventory report of a generated host (10, 100
// and 1,000 machines) at 2 ms and at 30 ms per WQL query, both modes side by side.
//
//   BM_Inventory/<mode>/<machines>/<latency ms>: counters `queries` (per report) and
//   `wall_s` (the report's wall time, the simulated latency included), `plugin_cpu_s` (the
//   reporting thread's CPU time outside the simulated WMI). mode 0 = per machine, 1 = bulk.
//   On a machine whose cores are shared, wall_s also holds the time the thread waited for a
//   core: read it together with plugin_cpu_s and queries x latency.
//
// The per-machine report of 1,000 machines at 30 ms (about 24,000 queries, 12 minutes) is not
// run: the 2 ms run reports `est_30ms_s`, its wall time plus 28 ms per query it made.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "sim/files.h"
#include "sim/generator.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/bulk_guest.h"
#include "src/inventory/inventory.h"

namespace {

using namespace hv;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class CountingClient final : public wmi::QueryClient {
 public:
  explicit CountingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    ++queries;
    const double start = ThreadCpuSeconds();
    auto rows = inner_->Query(ns, wql);
    simulated_cpu += ThreadCpuSeconds() - start;
    return rows;
  }
  std::int64_t queries = 0;
  double simulated_cpu = 0;  // the simulated WMI's own work (its latency is a sleep)

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
};

class NullLog final : public logger::Log {
 public:
  bool Enabled(const logger::LogLevel&) const override { return false; }
  void Emit(const logger::LogLevel&, std::string_view, std::string_view, const SourceLocation&) override {}
  void SetWriter(std::shared_ptr<io::Writer>) override {}
};

class NullWriter final : public io::Writer {
 public:
  Error Write(std::string_view) override { return Error(); }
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

  double wall = 0, cpu = 0;
  std::int64_t queries = 0;
  for (auto _ : state) {
    client->queries = 0;
    client->simulated_cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = ThreadCpuSeconds();
    auto report = service->Fetch();
    cpu += ThreadCpuSeconds() - cpu_start - client->simulated_cpu;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    queries = client->queries;
    if (!report.ok()) state.SkipWithError(report.error().Text().c_str());
    benchmark::DoNotOptimize(report);
  }
  wall /= static_cast<double>(state.iterations());
  state.counters["queries"] = static_cast<double>(queries);
  state.counters["wall_s"] = wall;
  state.counters["plugin_cpu_s"] = cpu / static_cast<double>(state.iterations());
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
