// The inventory on generated hosts of 10, 100 and 1,000 machines, through the real collectors,
// repository, row mapping and JSON over the simulated platform.
//
//   BM_InventoryWithLatency/N: every WQL query takes 2 ms (the host's queryLatencyMs, to a
//     deadline set when the query comes in); reports queries per machine, the wall time and
//     the ratio of the wall time to the sum of the query latencies (the collectors' own cost
//     on top of WMI).
//   BM_InventoryCpu/N: no latency; reports the plugin's thread CPU time per machine outside
//     the simulated platform (WMI query client and file system: their answers are recorded
//     once and served to the measured inventories), the platform's own CPU per machine (the
//     same calls replayed alone), and the peak resident memory.
//
// Both run one inventory first, unmeasured: it records the calls and their answers and lets
// the simulated host build its row indexes.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "bench/support/null_sinks.h"
#include "bench/support/posix/thread_cpu.h"
#include "lib/json/marshal.h"
#include "sim/files.h"
#include "sim/generator.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/inventory.h"
#include "src/repositories/wmi_repo.h"

namespace {

using hv::bench::NullLog;
using hv::bench::NullWriter;
using hv::bench::ThreadCpuSeconds;

using namespace hv;

// Forwards to the simulated WMI and counts the queries. While recording it keeps each query
// with its answer; while serving it answers the same queries, in the same order, from
// answers staged beforehand, without running the simulated host: a served query costs the
// plugin only the move of its rows, as if WMI had produced them elsewhere (a real provider
// runs in its own process).
class RecordingClient final : public wmi::QueryClient {
 public:
  explicit RecordingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    ++queries;
    if (serving) {
      if (next_ >= calls.size() || calls[next_].ns != ns || calls[next_].wql != wql) {
        mismatch = true;
        return inner_->Query(ns, wql);
      }
      return std::move(staged_[next_++]);
    }
    Result<std::vector<wmi::Row>> rows = inner_->Query(ns, wql);
    if (recording) calls.push_back({std::string(ns), std::string(wql), rows});
    return rows;
  }
  // Copies the recorded answers for one serving (outside the measurement).
  void Stage() {
    staged_.clear();
    for (const Call& call : calls) staged_.push_back(call.answer);
    next_ = 0;
  }
  // Runs the recorded queries against the simulated host, rows discarded: its own CPU.
  void Replay() {
    for (const Call& call : calls) {
      auto rows = inner_->Query(call.ns, call.wql);
      benchmark::DoNotOptimize(rows);
    }
  }
  struct Call {
    std::string ns, wql;
    Result<std::vector<wmi::Row>> answer;
  };
  std::int64_t queries = 0;
  bool recording = false, serving = false, mismatch = false;
  std::vector<Call> calls;

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
  std::vector<Result<std::vector<wmi::Row>>> staged_;
  std::size_t next_ = 0;
};

// The same for the simulated file system (the platform, like WMI): a served walk hands the
// recorded entries to the plugin's visitor (what that visitor does is the plugin's work).
class RecordingFiles final : public files::FileSystem {
 public:
  explicit RecordingFiles(std::shared_ptr<files::FileSystem> inner) : inner_(std::move(inner)) {}
  Result<std::uint64_t> FileSize(std::string_view path) override {
    if (Call* call = Served(false, path)) return call->size;
    Result<std::uint64_t> size = inner_->FileSize(path);
    if (recording) calls.push_back({false, std::string(path), size, {}, Error()});
    return size;
  }
  Error Walk(std::string_view folder, const Visit& visit) override {
    if (Call* call = Served(true, folder)) {
      for (const auto& [name, size] : call->entries) visit(name, size);
      return call->walk_error;
    }
    if (!recording) return inner_->Walk(folder, visit);
    Call call{true, std::string(folder), std::uint64_t{0}, {}, Error()};
    call.walk_error = inner_->Walk(folder, [&](std::string_view name, std::uint64_t size) {
      call.entries.emplace_back(std::string(name), size);
      visit(name, size);
    });
    calls.push_back(call);
    return call.walk_error;
  }
  void Replay() {
    std::uint64_t total = 0;
    for (const Call& call : calls) {
      if (call.walk) {
        Error err = inner_->Walk(call.path, [&](std::string_view, std::uint64_t size) { total += size; });
        benchmark::DoNotOptimize(err);
      } else {
        auto size = inner_->FileSize(call.path);
        benchmark::DoNotOptimize(size);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  struct Call {
    bool walk;
    std::string path;
    Result<std::uint64_t> size;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    Error walk_error;
  };
  bool recording = false, serving = false, mismatch = false;
  std::vector<Call> calls;
  std::size_t next = 0;

 private:
  Call* Served(bool walk, std::string_view path) {
    if (!serving) return nullptr;
    if (next >= calls.size() || calls[next].walk != walk || calls[next].path != path) {
      mismatch = true;
      return nullptr;
    }
    return &calls[next++];
  }
  std::shared_ptr<files::FileSystem> inner_;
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
  auto wmi = repositories::NewWMIRepo(log, "bench", r.client);
  auto iscsi = repositories::NewISCSIRepo(log, "bench", sim::NewSimIscsiDiscovery(host));
  r.service = inventory::NewInventory(inventory::NewInventoryInfo(
      log, "bench", inventory::NewGuestInfo(log, "bench", wmi, r.files, &out),
      inventory::NewHostInfo(log, "bench", wmi, iscsi)));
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
// provider has its own ready). With `record` the queries and file calls of that inventory
// are kept with their answers; that takes memory the plugin does not use, so the latency
// runs, whose peak resident memory is the plugin's, do not record.
void WarmUp(benchmark::State& state, Run& r, bool record) {
  r.client->recording = r.files->recording = record;
  auto report = r.service->Fetch();
  r.client->recording = r.files->recording = false;
  r.client->queries = 0;
  if (!report.ok()) state.SkipWithError("inventory failed");
}

void BM_InventoryWithLatency(benchmark::State& state) {
  const int vms = static_cast<int>(state.range(0));
  auto host = Host(vms, 2);
  Run r = MakeRun(host);
  WarmUp(state, r, false);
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

// The thread CPU of whole inventories (collectors, row mapping, records, JSON) with the
// queries and file calls answered from the recorded answers: the plugin's own CPU, the
// simulated platform's work left out by construction rather than subtracted. The simulated
// host's own CPU for the same calls is measured apart, by replaying them against it.
void BM_InventoryCpu(benchmark::State& state) {
  const int vms = static_cast<int>(state.range(0));
  auto host = Host(vms, 0);
  Run r = MakeRun(host);
  WarmUp(state, r, true);
  double cpu = 0, wmi_cpu = 0, files_cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    r.client->Stage();
    r.files->next = 0;
    r.client->serving = r.files->serving = true;
    state.ResumeTiming();
    double start = ThreadCpuSeconds();
    auto report = r.service->Fetch();
    auto text = json::Marshal(*report);
    benchmark::DoNotOptimize(text);
    double end = ThreadCpuSeconds();
    cpu += end - start;
    state.PauseTiming();
    r.client->serving = r.files->serving = false;
    start = ThreadCpuSeconds();
    r.client->Replay();
    end = ThreadCpuSeconds();
    wmi_cpu += end - start;
    r.files->Replay();
    files_cpu += ThreadCpuSeconds() - end;
    state.ResumeTiming();
  }
  if (r.client->mismatch || r.files->mismatch) state.SkipWithError("the inventory asked other queries than recorded");
  const double iterations = static_cast<double>(state.iterations());
  SetCommon(state, r, vms, iterations);
  state.counters["cpu_us_per_vm_outside_wmi"] = cpu / iterations / vms * 1e6;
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
