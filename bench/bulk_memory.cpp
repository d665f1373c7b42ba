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
//   cpu/VM us    the plugin's own CPU time per machine: the thread CPU time of a report,
//                the freeing of its records included, whose queries are answered with the
//                rows a first report of the same host read, prepared before the clock starts
//                (so the simulated WMI does no work inside the measurement, and no clock is
//                read per query, whose cost on a virtual machine would count as the plugin's;
//                each answer is handed over by moving a prepared vector, after checking that
//                the query is the one recorded at that place); the least of 5 such reports
//
//   bench_bulk_memory [--vms 10,100,1024] [--latency 2,30 | none] [--mode bulk|perVM] [--seed S]    (none: the CPU alone)
//
// Linux only (it reads /proc). Not a test: nothing is asserted; read the table.
#include <sys/wait.h>
#include <unistd.h>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/null_sinks.h"
#include "bench/support/posix/thread_cpu.h"
#include "sim/files.h"
#include "sim/generator.h"
#include "sim/iscsi.h"
#include "sim/wql.h"
#include "src/inventory/bulk_guest.h"
#include "src/inventory/inventory.h"

namespace {

using hv::bench::NullLog;
using hv::bench::NullWriter;
using hv::bench::ThreadCpuSeconds;

using namespace hv;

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

// A client whose every query goes through Read.
class ReadingClient : public wmi::QueryClient {
 public:
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) final {
    wmi::QueryRows read = Read(ns, wql);
    if (!read.error.ok()) return read.error;
    return std::move(read.value);
  }
};

// Records every answer of a report, so that a second report can be answered without the
// simulated WMI's work.
class RecordingClient final : public ReadingClient {
 public:
  explicit RecordingClient(std::shared_ptr<wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  wmi::QueryRows Read(std::string_view ns, std::string_view wql) override {
    wmi::QueryRows read = inner_->Read(ns, wql);
    answers.push_back({std::string(ns), std::string(wql), read});
    return read;
  }
  struct Answer {
    std::string ns, wql;
    wmi::QueryRows read;
  };
  std::vector<Answer> answers;  // in the order asked

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
};

// Hands over the recorded answers in their order; a query other than the recorded one at its
// place counts as a mismatch (and gets an error), so the measured report is the recorded one.
class PreparedClient final : public ReadingClient {
 public:
  explicit PreparedClient(std::vector<RecordingClient::Answer> answers) : answers_(std::move(answers)) {}
  wmi::QueryRows Read(std::string_view ns, std::string_view wql) override {
    if (next_ >= answers_.size() || answers_[next_].ns != ns || answers_[next_].wql != wql) {
      ++mismatches;
      return wmi::QueryRows{{}, Error("not the recorded query"), false};
    }
    return std::move(answers_[next_++].read);
  }
  bool AllUsed() const { return next_ == answers_.size(); }
  std::int64_t mismatches = 0;

 private:
  std::vector<RecordingClient::Answer> answers_;
  std::size_t next_ = 0;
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

// The inventory service of a report over a query client and the host's files.
std::shared_ptr<inventory::Inventory> NewService(const std::shared_ptr<const sim::Host>& host,
                                                 config::CollectionMode mode,
                                                 std::shared_ptr<wmi::QueryClient> client, io::Writer* out) {
  auto log = std::make_shared<NullLog>();
  auto guests = inventory::NewGuestInfoIn(mode, log, "bench", client, sim::NewSimFileSystem(host), out);
  auto iscsi = repositories::NewISCSIRepo(log, "bench", sim::NewSimIscsiDiscovery(host));
  auto hosts = inventory::NewHostInfo(log, "bench", repositories::NewWMIRepo(log, "bench", client), iscsi);
  return inventory::NewInventory(inventory::NewInventoryInfo(log, "bench", guests, hosts));
}

// `o` with the error text of a failed measurement.
Outcome Failed(Outcome o, const std::string& text) {
  std::snprintf(o.error, sizeof o.error, "%s", text.c_str());
  return o;
}

// The measured report, freed at its end; the machines it reported (a function of its own, so
// that a profiler can be told to count it alone: valgrind --tool=callgrind
// --collect-atstart=no --toggle-collect='*MeasuredReport*').
[[gnu::noinline]] std::size_t MeasuredReport(inventory::Inventory& service) {
  auto report = service.Fetch();
  return report.ok() ? report->Guests.size() : 0;
}

// The plugin's CPU time for one report (cpu/VM above): a first report records the answers,
// then kCpuRuns reports answered with copies of them are measured, and the least is kept
// (on a shared machine the others hold time the thread lost to its neighbours).
constexpr int kCpuRuns = 5;
Outcome MeasureCpu(const sim::GeneratorOptions& options, config::CollectionMode mode, int vms) {
  Outcome o;
  auto host = sim::GenerateHost(options);
  if (!host.ok()) return Failed(o, host.error().Text());
  NullWriter out;
  auto recording = std::make_shared<RecordingClient>(std::make_shared<sim::SimQueryClient>(*host));
  if (auto first = NewService(*host, mode, recording, &out)->Fetch(); !first.ok()) {
    return Failed(o, first.error().Text());
  }
  o.queries = static_cast<std::int64_t>(recording->answers.size());
  o.cpu_s = -1;
  for (int run = 0; run < kCpuRuns; ++run) {
    auto prepared = std::make_shared<PreparedClient>(recording->answers);  // a copy, made before the clock
    auto service = NewService(*host, mode, prepared, &out);
    std::size_t guests = 0;
    const double cpu_start = ThreadCpuSeconds();
    guests = MeasuredReport(*service);
    const double cpu = ThreadCpuSeconds() - cpu_start;
    if (prepared->mismatches != 0 || !prepared->AllUsed()) {
      std::snprintf(o.error, sizeof o.error, "the measured report asked other queries than the recorded one");
      return o;
    }
    if (guests != static_cast<std::size_t>(vms)) {
      std::snprintf(o.error, sizeof o.error, "%zu guests reported, %d expected", guests, vms);
      return o;
    }
    if (o.cpu_s < 0 || cpu < o.cpu_s) o.cpu_s = cpu;
  }
  o.ok = true;
  return o;
}

// One report in this process: the host generated here, then the measured request (its
// peak, wall time and queries); latency 0 measures the CPU time instead (MeasureCpu).
Outcome Measure(sim::GeneratorOptions options, config::CollectionMode mode, int latency_ms, int vms) {
  options.query_latency_ms = latency_ms;
  if (latency_ms == 0) return MeasureCpu(options, mode, vms);
  Outcome o;
  auto host = sim::GenerateHost(options);
  if (!host.ok()) return Failed(o, host.error().Text());
  NullWriter out;
  auto client = std::make_shared<CountingClient>(std::make_shared<sim::SimQueryClient>(*host));
  auto service = NewService(*host, mode, client, &out);

  malloc_trim(0);  // freed memory goes back, so that reusing it shows as growth
  if (!ResetPeak()) {
    std::snprintf(o.error, sizeof o.error, "cannot write /proc/self/clear_refs");
    return o;
  }
  const long rss_before = StatusKiB("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  {
    auto report = service->Fetch();
    o.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long hwm = StatusKiB("VmHWM");
    o.peak_mib = static_cast<double>(hwm - rss_before) / 1024.0;
    if (!report.ok()) {
      return Failed(o, report.error().Text());
    }
    if (report->Guests.size() != static_cast<std::size_t>(vms)) {
      std::snprintf(o.error, sizeof o.error, "%zu guests reported, %d expected", report->Guests.size(), vms);
      return o;
    }
  }
  o.queries = static_cast<std::int64_t>(client->asked.size());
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
  while (std::getline(in, item, ',')) {
    if (item != "none") out.push_back(std::atoi(item.c_str()));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> machine_counts = {10, 100, 1024};
  std::vector<int> latencies = {2, 30};
  std::uint32_t seed = 1;
  std::vector<config::CollectionMode> modes = {config::CollectionMode::kPerVM,
                                                     config::CollectionMode::kBulk};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--vms" && i + 1 < argc) {
      machine_counts = Numbers(argv[++i]);
    } else if (arg == "--latency" && i + 1 < argc) {
      latencies = Numbers(argv[++i]);
    } else if (arg == "--mode" && i + 1 < argc && (argv[i + 1] == std::string("bulk") || argv[i + 1] == std::string("perVM"))) {
      modes = {config::CollectionModeOf(argv[++i])};
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: bench_bulk_memory [--vms 10,100,1024] [--latency 2,30 | none] [--mode bulk|perVM] [--seed S]\n");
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
    for (auto mode : modes) {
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
      const Outcome cpu = MeasureInChild(options, mode, 0, vms);
      const Outcome& first = runs.empty() ? cpu : runs.front();  // --latency none: no peak measured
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
