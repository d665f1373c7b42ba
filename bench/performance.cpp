// The Hyper-V performance summary and the counter collector on the simulated PDH.
//
//   BM_SummaryWallTime/0   the seven objects sampled one after the other (one second each)
//   BM_SummaryWallTime/1   the seven objects sampled in one one-second window
//   (both with the real clock: the wall time a request or a broadcast costs)
//   BM_CollectorValue/N    CPU time per sampled counter value, N instances per counter, with
//                          the sample wait taken by a fake clock
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/null_sinks.h"
#include "lib/pdh/collector.h"
#include "lib/runtime/logger/log.h"
#include "lib/context/clock.h"
#include "sim/demo_host.h"
#include "sim/pdh.h"
#include "src/performance/performance.h"

namespace {

using hv::bench::NullLog;

using namespace hv;

void BM_SummaryWallTime(benchmark::State& state) {
  auto host = sim::DemoHost();
  if (!host.ok()) {
    state.SkipWithError("no demo host");
    return;
  }
  sim::SimPdh pdh(*host);
  const auto sampling = state.range(0) == 0 ? performance::Sampling::kObjectByObject : performance::Sampling::kOneWindow;
  auto service = performance::NewPerformance(performance::NewPerformanceInfo(
      std::make_shared<NullLog>(), "bench",
      [&] { return std::make_shared<pdh::PerfWinCollect>(pdh, context::SystemClock()); }, sampling));
  for (auto _ : state) {
    auto summary = service->PerformanceSummary();
    if (!summary.ok()) state.SkipWithError("summary failed");
    benchmark::DoNotOptimize(summary);
  }
  state.SetLabel(state.range(0) == 0 ? "object by object" : "one window");
}
BENCHMARK(BM_SummaryWallTime)->Arg(0)->Arg(1)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CollectorValue(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string instances, values;
  for (int i = 0; i < n; ++i) {
    const std::string name = "vm" + std::to_string(i) + ":Hv VP 0";
    instances += (i ? ",\"" : "\"") + name + "\"";
    values += (i ? ",\"" : "\"") + name + "\":" + std::to_string(i * 0.5);
  }
  auto host = sim::Host::Parse(R"({"pdh": {"Hyper-V Hypervisor Virtual Processor": {"instances": [)" + instances +
                               R"(], "counters": {"% Guest Run Time": {)" + values + R"(}, "% Total Run Time": {)" +
                               values + "}}}}}");
  if (!host.ok()) {
    state.SkipWithError(host.error().Text().c_str());
    return;
  }
  sim::SimPdh pdh(*host);
  context::FakeClock clock;
  pdh::PerfWinCollect collector(pdh, clock);
  const std::vector<pdh::PerfPaths> paths = {
      {"\\Hyper-V Hypervisor Virtual Processor(*)\\% Guest Run Time", pdh::kFormatDouble},
      {"\\Hyper-V Hypervisor Virtual Processor(*)\\% Total Run Time", pdh::kFormatLarge}};
  std::size_t values_read = 0;
  for (auto _ : state) {
    auto result = collector.QueryPerformanceData(paths);
    values_read += result.records.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["per_value"] =
      benchmark::Counter(static_cast<double>(values_read), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CollectorValue)->Arg(8)->Arg(500)->Arg(2000);

}  // namespace

BENCHMARK_MAIN();
