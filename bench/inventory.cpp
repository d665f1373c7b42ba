// The inventory on generated hosts of 10, 100 and 1,000 machines, through the real collectors,
// repository, row mapping and JSON over the simulated platform.
//
//   BM_InventoryWithLatency/N: every WQL query takes 2 ms (the host's queryLatencyMs, to a
//     deadline set when the query comes in); reports queries per machine, the wall time and
//     the ratio of the wall time to the sum of the query latencies (the collectors' own cost
//     on top of WMI).
//   BM_InventoryCpu/N: no latency; reports the plugin's thread CPU time per machine outside
//     the simulated platform (WMI query client and file system), the platform's own CPU per
//     machine (the same calls replayed alone), and the peak resident memory.
//
// Both run one inventory first, unmeasured: it records the calls to replay and lets the
// simulated host build its row indexes.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>
#include <thread>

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

// Forwards to the simulated WMI, counts the queries and, while recording, keeps each one so
// that the simulated host's own work can be replayed and measured alone.
class RecordingClient final : public wmi::QueryClient {
 public:
  explicit RecordingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    ++queries;
    if (recording) calls.emplace_back(ns, wql);
    return inner_->Query(ns, wql);
  }
  // Runs the recorded queries again, rows discarded.
  void Replay() {
    for (const auto& [ns, wql] : calls) {
      auto rows = inner_->Query(ns, wql);
      benchmark::DoNotOptimize(rows);
    }
  }
  std::int64_t queries = 0;
  bool recording = false;
  std::vector<std::pair<std::string, std::string>> calls;

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
};

// The same for the simulated file system (the platform, like WMI). A replayed walk visits
// with a visitor that does nothing: what the plugin's visitor does is the plugin's work.
class RecordingFiles final : public inventory::FileSystem {
 public:
  explicit RecordingFiles(std::shared_ptr<inventory::FileSystem> inner) : inner_(std::move(inner)) {}
  Result<std::uint64_t> FileSize(std::string_view path) override {
    if (recording) calls.emplace_back(false, path);
    return inner_->FileSize(path);
  }
  Error Walk(std::string_view folder, const Visit& visit) override {
    if (recording) calls.emplace_back(true, folder);
    return inner_->Walk(folder, visit);
  }
  void Replay() {
    std::uint64_t total = 0;
    for (const auto& [walk, path] : calls) {
      if (walk) {
        Error err = inner_->Walk(path, [&](std::string_view, std::uint64_t size) { total += size; });
        benchmark::DoNotOptimize(err);
      } else {
        auto size = inner_->FileSize(path);
        benchmark::DoNotOptimize(size);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  bool recording = false;
  std::vector<std::pair<bool, std::string>> calls;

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
  std::shared_ptr<RecordingClient> client;
  std::shared_ptr<RecordingFiles> files;
  std::shared_ptr<inventory::Inventory> service;
};

// Ends the simulated latency at its deadline: a sleep until shortly before it, then a spin.
// A plain sleep on this virtual machine wakes 0.1-0.2 ms late when the processor has gone
// idle, which would be charged to the plugin; the spin costs a little processor time of the
// simulated WMI instead.
void PunctualSleep(std::chrono::steady_clock::time_point deadline) {
  constexpr auto kSpin = std::chrono::microseconds(300);
  std::this_thread::sleep_until(deadline - kSpin);
  while (std::chrono::steady_clock::now() < deadline) {
  }
}

Run MakeRun(const std::shared_ptr<const sim::Host>& host) {
  static NullWriter out;
  auto log = std::make_shared<NullLog>();
  Run r;
  r.client = std::make_shared<RecordingClient>(std::make_shared<sim::SimQueryClient>(host, PunctualSleep));
  r.files = std::make_shared<RecordingFiles>(sim::NewSimFileSystem(host));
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
  if (!host.ok()) std::abort();
  return *host;
}

void SetCommon(benchmark::State& state, const Run& r, int vms, double iterations) {
  state.counters["queries_per_vm"] = static_cast<double>(r.client->queries) / iterations / vms;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// One inventory outside the measurement: the simulated host builds its row indexes (a real
// provider has its own ready), and the queries and file calls of one inventory are recorded.
void WarmUpAndRecord(benchmark::State& state, Run& r) {
  r.client->recording = r.files->recording = true;
  auto report = r.service->Fetch();
  r.client->recording = r.files->recording = false;
  r.client->queries = 0;
  if (!report.ok()) state.SkipWithError("inventory failed");
}

void BM_InventoryWithLatency(benchmark::State& state) {
  const int vms = static_cast<int>(state.range(0));
  auto host = Host(vms, 2);
  Run r = MakeRun(host);
  WarmUpAndRecord(state, r);
  double wall = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto report = r.service->Fetch();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!report.ok()) state.SkipWithError("inventory failed");
    benchmark::DoNotOptimize(report);
  }
  const double iterations = static_cast<double>(state.iterations());
  SetCommon(state, r, vms, iterations);
  state.counters["wall_s"] = wall / iterations;
  state.counters["wall_over_latency"] = wall / (static_cast<double>(r.client->queries) * 0.002);
}

// The thread CPU of whole inventories (collectors, records, JSON, and the simulated platform
// under them), less the CPU of replaying the same queries and file calls alone against the
// simulated platform: the plugin's own CPU, with two clock readings per measurement rather
// than two per query (reading the thread CPU clock is a system call costing microseconds).
void BM_InventoryCpu(benchmark::State& state) {
  const int vms = static_cast<int>(state.range(0));
  auto host = Host(vms, 0);
  Run r = MakeRun(host);
  WarmUpAndRecord(state, r);
  // Each inventory is followed by its replay, so that a change in the machine's load weighs
  // on both sides of the difference alike.
  double cpu = 0, wmi_cpu = 0, files_cpu = 0;
  for (auto _ : state) {
    double start = ThreadCpuSeconds();
    auto report = r.service->Fetch();
    auto text = json::Marshal(*report);
    benchmark::DoNotOptimize(text);
    double end = ThreadCpuSeconds();
    cpu += end - start;
    state.PauseTiming();
    start = ThreadCpuSeconds();
    r.client->Replay();
    end = ThreadCpuSeconds();
    wmi_cpu += end - start;
    r.files->Replay();
    files_cpu += ThreadCpuSeconds() - end;
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  SetCommon(state, r, vms, iterations);
  state.counters["cpu_us_per_vm_outside_wmi"] = (cpu - wmi_cpu - files_cpu) / iterations / vms * 1e6;
  state.counters["files_cpu_us_per_vm"] = files_cpu / iterations / vms * 1e6;
  state.counters["wmi_cpu_us_per_vm"] = wmi_cpu / iterations / vms * 1e6;
}

BENCHMARK(BM_InventoryWithLatency)->Arg(10)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_InventoryCpu)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Linux lets a sleep overrun its deadline by the thread's timer slack (50 us by default).
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
