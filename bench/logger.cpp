// Cost of one log call: a record below the level (dropped before formatting) and a
// record formatted and written to a writer that discards, from one thread and from two at
// once (the writer is taken under the logger's lock, so contention shows there).
#include <benchmark/benchmark.h>

#include "lib/runtime/logger/logger.h"

namespace {

class NullWriter final : public hv::io::Writer {
 public:
  hv::Error Write(std::string_view data) override {
    benchmark::DoNotOptimize(data.data());
    return hv::Error();
  }
};

std::shared_ptr<hv::logger::Log> BenchLogger() {
  static std::shared_ptr<hv::logger::Log> log = [] {
    hv::logger::Config config;
    config.Name = "bench";
    config.ServiceName = "HYPERV-PLUGIN";
    config.LogLevel = hv::logger::INFO;
    config.Destination = hv::logger::DISCARD;
    auto [made, err] = hv::logger::Create(config);
    made->SetWriter(std::make_shared<NullWriter>());
    return made;
  }();
  return log;
}

void BM_DroppedRecord(benchmark::State& state) {
  auto log = BenchLogger();
  for (auto _ : state) log->Debug("5f0c7e9a-3b1d-4c2e-9f8a-1b2c3d4e5f60", "collected %v guests in %v", 12, "host");
}
BENCHMARK(BM_DroppedRecord);

void BM_WrittenRecord(benchmark::State& state) {
  auto log = BenchLogger();
  for (auto _ : state) log->Info("5f0c7e9a-3b1d-4c2e-9f8a-1b2c3d4e5f60", "collected %v guests in %v", 12, "host");
}
BENCHMARK(BM_WrittenRecord)->Threads(1)->Threads(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
