// One relations report on a generated host of 1,000 virtual machines, with every WQL query
// costing 2 ms (a real sleep, as a busy WMI provider would). Counts the queries per report.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "bench/support/null_sinks.h"
#include "model/interasset/relation.h"
#include "sim/generator.h"
#include "sim/wql.h"
#include "src/relations/relations.h"
#include "src/repositories/wmi_repo.h"

namespace {

using hv::bench::NullLog;

// Wraps another query client and passes its result through unchanged. The count rises before the
// call, so a query that fails is counted too.
class CountingClient final : public hv::wmi::QueryClient {
 public:
  explicit CountingClient(std::shared_ptr<hv::wmi::QueryClient> inner) : inner_(std::move(inner)) {}
  hv::Result<std::vector<hv::wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    ++queries;
    return inner_->Query(ns, wql);
  }
  // Atomic, so that the count stays exact if queries arrive from several threads at once.
  std::atomic<long> queries{0};

 private:
  std::shared_ptr<hv::wmi::QueryClient> inner_;
};

void BM_RelationsReport1000VMs(benchmark::State& state) {
  hv::sim::GeneratorOptions options;
  options.vm_count = 1000;
  options.query_latency_ms = static_cast<int>(state.range(0));
  auto host = hv::sim::GenerateHost(options);
  if (!host.ok()) {
    state.SkipWithError(host.error().Text().c_str());
    return;
  }
  auto client = std::make_shared<CountingClient>(std::make_shared<hv::sim::SimQueryClient>(host.value()));
  auto log = std::make_shared<NullLog>();
  // Captures the shared client, so every repository made here adds to the same count.
  auto factory = [client](std::shared_ptr<hv::logger::Log> l, std::string txn) {
    return hv::repositories::NewWMIRepo(std::move(l), std::move(txn), client);
  };
  std::string host_name = host.value()->host_name();
  auto name_source = [host_name]() -> hv::Result<std::string> { return host_name; };

  std::size_t guests = 0, with_endpoint = 0;
  // Baseline for the count, so that queries made before the loop are left out of the figure.
  long queries_before = client->queries.load();
  for (auto _ : state) {
    // A new service for each iteration: its construction is timed, and no state held in the
    // service object carries over between reports.
    auto service = hv::relations::NewRelations(
        hv::relations::NewRelationsInfo(log, "bench", hv::config::Config{}, factory, name_source));
    auto report = service->Fetch();
    if (!report.ok()) {
      state.SkipWithError(report.error().Text().c_str());
      return;
    }
    guests = report->RelatedTo.size();
    // Reset for each report, so both guest figures describe the last report and are not sums over
    // iterations.
    with_endpoint = 0;
    for (const auto& g : report->RelatedTo) with_endpoint += g.EndpointID.empty() ? 0 : 1;
    benchmark::DoNotOptimize(report);
  }
  // Average over the iterations: a count going from 0 to 40 in 2 iterations would give 20.
  state.counters["queries_per_report"] =
      benchmark::Counter(static_cast<double>(client->queries.load() - queries_before) /
                         static_cast<double>(state.iterations()));
  state.counters["guests"] = static_cast<double>(guests);
  state.counters["guests_with_endpoint"] = static_cast<double>(with_endpoint);
}

// The argument is the latency per query in milliseconds; 0 shows the cost without the simulated
// wait. Real time is needed because a sleeping thread uses almost no CPU time.
BENCHMARK(BM_RelationsReport1000VMs)->Arg(2)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
