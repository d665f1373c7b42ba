// The inventory on generated hosts of 10, 100 and 1,000 machines.
//
//   BM_InventoryWithLatency/N: every WQL query costs 2 ms (the host's queryLatencyMs, slept
//     for real); reports queries per machine, the wall time and the ratio of the wall time to
//     the sum of the query latencies (the collectors' own cost on top of WMI).
//   BM_InventoryCpu/N: no latency; reports the thread CPU time per machine spent outside the
//     simulated platform (WMI query client and file system): the collectors, the records and
//     the JSON; and the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>

#include "lib/json/marshal.h"
#include "sim/files.h"
#include "sim/generator.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/inventory.h"
#include "src/repositories/wmi_repo.h"

namespace {

using namespace hv;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Counts the queries and the thread CPU time spent inside the simulated WMI.
class CountingClient final : public wmi::QueryClient {
 public:
  explicit CountingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    ++queries;
    const double start = ThreadCpuSeconds();
    auto rows = inner_->Query(ns, wql);
    wmi_cpu += ThreadCpuSeconds() - start;
    return rows;
  }
  std::int64_t queries = 0;
  double wmi_cpu = 0;

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
};

// Counts the thread CPU time spent inside the simulated file system (the platform, like WMI).
class CountingFiles final : public inventory::FileSystem {
 public:
  explicit CountingFiles(std::shared_ptr<inventory::FileSystem> inner) : inner_(std::move(inner)) {}
  Result<std::uint64_t> FileSize(std::string_view path) override {
    const double start = ThreadCpuSeconds();
    auto size = inner_->FileSize(path);
    cpu += ThreadCpuSeconds() - start;
    return size;
  }
  Error Walk(std::string_view folder, const Visit& visit) override {
    const double start = ThreadCpuSeconds();
    Error err = inner_->Walk(folder, visit);
    cpu += ThreadCpuSeconds() - start;
    return err;
  }
  double cpu = 0;

 private:
  std::shared_ptr<inventory::FileSystem> inner_;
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

struct Run {
  std::shared_ptr<CountingClient> client;
  std::shared_ptr<CountingFiles> files;
  std::shared_ptr<inventory::Inventory> service;
};

Run MakeRun(const std::shared_ptr<const sim::Host>& host) {
  static NullWriter out;
  auto log = std::make_shared<NullLog>();
  Run r;
  r.client = std::make_shared<CountingClient>(std::make_shared<sim::SimQueryClient>(host));
  r.files = std::make_shared<CountingFiles>(sim::NewSimFileSystem(host));
  auto wmi = repositories::NewWMIRepoWithClient(log, "bench", r.client);
  auto iscsi = repositories::NewISCSIRepoWithDiscovery(log, "bench", sim::NewSimIscsiDiscovery(host));
  r.service = inventory::NewInventory(inventory::NewInventoryInfoWith(
      log, "bench", inventory::NewGuestInfoWith(log, "bench", wmi, r.files, &out),
      inventory::NewHostInfoWith(log, "bench", wmi, iscsi)));
  return r;
}

std::shared_ptr<const sim::Host> Host(int vms, int latency_ms) {
  sim::GeneratorOptions options;
  options.vm_count = vms;
  options.query_latency_ms = latency_ms;
  auto host = sim::GenerateHost(options);
  if (!host) std::abort();
  return *host;
}

void SetCommon(benchmark::State& state, const Run& r, int vms, double iterations) {
  state.counters["queries_per_vm"] = static_cast<double>(r.client->queries) / iterations / vms;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_InventoryWithLatency(benchmark::State& state) {
  const int vms = static_cast<int>(state.range(0));
  auto host = Host(vms, 2);
  Run r = MakeRun(host);
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto report = r.service->Fetch();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report) state.SkipWithError("inventory failed");
    benchmark::DoNotOptimize(report);
  }
  const double iterations = static_cast<double>(state.iterations());
  SetCommon(state, r, vms, iterations);
  state.counters["wall_s"] = wall / iterations;
  state.counters["wall_over_latency"] = wall / (static_cast<double>(r.client->queries) * 0.002);
}

void BM_InventoryCpu(benchmark::State& state) {
  const int vms = static_cast<int>(state.range(0));
  auto host = Host(vms, 0);
  Run r = MakeRun(host);
  double cpu = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    auto report = r.service->Fetch();
    auto text = json::Marshal(*report);
    benchmark::DoNotOptimize(text);
    cpu += ThreadCpuSeconds() - start;
  }
  const double iterations = static_cast<double>(state.iterations());
  SetCommon(state, r, vms, iterations);
  state.counters["cpu_us_per_vm_outside_wmi"] = (cpu - r.client->wmi_cpu - r.files->cpu) / iterations / vms * 1e6;
  state.counters["files_cpu_us_per_vm"] = r.files->cpu / iterations / vms * 1e6;
  state.counters["wmi_cpu_us_per_vm"] = r.client->wmi_cpu / iterations / vms * 1e6;
}

BENCHMARK(BM_InventoryWithLatency)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_InventoryCpu)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
