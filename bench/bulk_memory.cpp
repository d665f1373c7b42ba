// Memory of one inventory report on generated hosts of real size (sim-gen --real-size: the
// real schemas' widths, real KVP items, per-checkpoint setting rows), per machine and in
// bulk, for 10, 100 and 1,024 machines:
//
//   peak MiB     what the report adds to the process's peak resident size: the host is built
//                first, then the peak is reset to the resident size (/proc/self/clear_refs)
//                and read back (VmHWM) after the report; each case runs in a child process of
//                its own, so memory an earlier case freed cannot hide growth
//   queries      the WQL queries the report ran
//   wall 2ms/30ms  its wall time with 2 ms and 30 ms per query ("~": the per-machine report of
//                1,024 machines at 30 ms, about 25,000 queries, is estimated from the 2 ms run
//                as its wall time plus 28 ms per query)
//   cpu/VM us    the plugin's own CPU time per machine: a run without latency, whose thread
//                CPU time less that of the simulated WMI answering the same queries again on
//                a fresh copy of the host (no clock is read per query, whose cost on a
//                virtual machine would count as the plugin's)
//
//   bench_bulk_memory [--vms 10,100,1024] [--latency 2,30] [--seed S]
//
// Linux only (it reads /proc). Not a test: nothing is asserted; read the table.
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Counts the queries and keeps them, so that the simulated WMI's own share of the CPU time
// can be measured apart afterwards.
class CountingClient final : public wmi::QueryClient {
 public:
  explicit CountingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    asked.emplace_back(ns, wql);
    return inner_->Query(ns, wql);
  }
  wmi::QueryRows Read(std::string_view ns, std::string_view wql) override {
    asked.emplace_back(ns, wql);
    return inner_->Read(ns, wql);
  }
  void SetQueryDeadline(wmi::QueryClock::time_point deadline, std::chrono::milliseconds limit) override {
    inner_->SetQueryDeadline(deadline, limit);
  }
  std::vector<std::pair<std::string, std::string>> asked;  // (namespace, query), in order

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

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

struct Outcome {
  bool ok = false;
  double peak_mib = 0;
  double wall_s = 0;
  double cpu_s = 0;
  std::int64_t queries = 0;
  char error[160] = {};
};

// One report in this process: the host generated here, then the measured request. With
// latency 0 it measures the CPU time (see cpu/VM above).
Outcome Measure(sim::GeneratorOptions options, config::CollectionMode mode, int latency_ms, int vms) {
  Outcome o;
  options.query_latency_ms = latency_ms;
  auto host = sim::GenerateHost(options);
  if (!host.ok()) {
    std::snprintf(o.error, sizeof o.error, "%s", host.error().Text().c_str());
    return o;
  }
  auto log = std::make_shared<NullLog>();
  NullWriter out;
  auto client = std::make_shared<CountingClient>(std::make_shared<sim::SimQueryClient>(*host));
  auto guests = inventory::NewGuestInfoIn(mode, log, "bench", client, sim::NewSimFileSystem(*host), &out);
  auto iscsi = repositories::NewISCSIRepo(log, "bench", sim::NewSimIscsiDiscovery(*host));
  auto hosts = inventory::NewHostInfo(log, "bench", repositories::NewWMIRepo(log, "bench", client), iscsi);
  auto service = inventory::NewInventory(inventory::NewInventoryInfo(log, "bench", guests, hosts));

  malloc_trim(0);  // freed memory goes back, so that reusing it shows as growth
  if (!ResetPeak()) {
    std::snprintf(o.error, sizeof o.error, "cannot write /proc/self/clear_refs");
    return o;
  }
  const long rss_before = StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ThreadCpuSeconds();
  {
    auto report = service->Fetch();
    o.cpu_s = ThreadCpuSeconds() - cpu_start;
    o.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long hwm = StatusKiB("VmHWM");
    o.peak_mib = static_cast<double>(hwm - rss_before) / 1024.0;
    if (!report.ok()) {
      std::snprintf(o.error, sizeof o.error, "%s", report.error().Text().c_str());
      return o;
    }
    if (report->Guests.size() != static_cast<std::size_t>(vms)) {
      std::snprintf(o.error, sizeof o.error, "%zu guests reported, %d expected", report->Guests.size(), vms);
      return o;
    }
  }
  o.queries = static_cast<std::int64_t>(client->asked.size());
  if (latency_ms == 0) {
    auto fresh = sim::GenerateHost(options);  // its indexes not yet built, as the run found them
    if (!fresh.ok()) return o;
    sim::SimQueryClient replay(*fresh);
    const double replay_start = ThreadCpuSeconds();
    for (const auto& [ns, wql] : client->asked) (void)replay.Read(ns, wql);
    o.cpu_s -= ThreadCpuSeconds() - replay_start;
  }
  o.ok = true;
  return o;
}

// Measure in a child process of its own, which generates its host (memory the parent wrote
// would be copied on the child's first write to it, at a cost that is not the plugin's).
Outcome MeasureInChild(const sim::GeneratorOptions& options, config::CollectionMode mode, int latency_ms,
                       int vms) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Outcome o = Measure(options, mode, latency_ms, vms);
    const bool written = write(fds[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    _exit(written ? 0 : 1);
  }
  close(fds[1]);
  Outcome o;
  if (pid < 0 || read(fds[0], &o, sizeof o) != static_cast<ssize_t>(sizeof o)) {
    o = Outcome{};
    std::snprintf(o.error, sizeof o.error, "the measuring process gave no result");
  }
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return o;
}

std::vector<int> Numbers(const char* text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> machine_counts = {10, 100, 1024};
  std::vector<int> latencies = {2, 30};
  std::uint32_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--vms" && i + 1 < argc) {
      machine_counts = Numbers(argv[++i]);
    } else if (arg == "--latency" && i + 1 < argc) {
      latencies = Numbers(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_bulk_memory [--vms 10,100,1024] [--latency 2,30] [--seed S]\n");
      return 2;
    }
  }

  std::printf("one inventory report, generated host of real size (seed %u)\n", seed);
  std::printf("%6s %6s %8s %9s", "vms", "mode", "queries", "peak MiB");
  for (int latency : latencies) std::printf(" %9s", (std::to_string(latency) + "ms s").c_str());
  std::printf(" %10s\n", "cpu/VM us");
  int failures = 0;
  for (int vms : machine_counts) {
    sim::GeneratorOptions options;
    options.vm_count = vms;
    options.seed = seed;
    options.real_size = true;
    for (auto mode : {config::CollectionMode::kPerVM, config::CollectionMode::kBulk}) {
      const bool per_vm = mode == config::CollectionMode::kPerVM;
      std::vector<Outcome> runs;
      std::string cells;
      for (int latency : latencies) {
        const Outcome* base = runs.empty() ? nullptr : &runs.front();
        if (per_vm && vms > 100 && latency >= 30 && base && base->ok) {
          // About 25,000 queries at 30 ms: estimated from the first (shortest-latency) run.
          const double est = base->wall_s + static_cast<double>(base->queries) * (latency - latencies.front()) / 1000.0;
          char value[24], cell[32];
          std::snprintf(value, sizeof value, "~%.2f", est);
          std::snprintf(cell, sizeof cell, " %9s", value);
          cells += cell;
          continue;
        }
        runs.push_back(MeasureInChild(options, mode, latency, vms));
        const Outcome& o = runs.back();
        char cell[32];
        if (o.ok) {
          std::snprintf(cell, sizeof cell, " %9.2f", o.wall_s);
        } else {
          std::snprintf(cell, sizeof cell, " %9s", "failed");
          std::fprintf(stderr, "%d machines, %s, %d ms: %s\n", vms, per_vm ? "perVM" : "bulk", latency, o.error);
          ++failures;
        }
        cells += cell;
      }
      const Outcome& first = runs.front();
      const Outcome cpu = MeasureInChild(options, mode, 0, vms);
      char cpu_cell[32];
      if (cpu.ok) {
        std::snprintf(cpu_cell, sizeof cpu_cell, "%10.1f", cpu.cpu_s * 1e6 / vms);
      } else {
        std::snprintf(cpu_cell, sizeof cpu_cell, "%10s", "failed");
        ++failures;
      }
      std::printf("%6d %6s %8lld %9.1f%s %s\n", vms, per_vm ? "perVM" : "bulk", static_cast<long long>(first.queries),
                  first.peak_mib, cells.c_str(), cpu_cell);
      std::fflush(stdout);
    }
  }
  return failures ? 1 : 0;
}
