// Writing one representative report record: 50 members mixing plain and escaped strings,
// integers, floats (plain and exponent form), booleans, times and a nested list.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/json/writer.h"

namespace {

// Writes one complete object but leaves Finish to the caller, so the same writer can be passed in
// again for the next record.
void WriteRecord(hv::json::Writer& w, const std::vector<std::string>& tags, const hv::Time& when) {
  w.BeginObject();
  for (int i = 0; i < 10; ++i) {
    w.StringField("vmName", "web-<frontend>&\"prod\"\u2028");
    w.StringField("path", "C:\\ClusterStorage\\Volume1\\VMs\\web01\\disk0.vhdx");
    w.IntField("memoryMB", 8192 + i);
    w.FloatField("cpuLoad", 37.25 + i * 0.001);
    w.FloatField("tiny", 1.5e-9 * (i + 1));
  }
  w.TimeField("collectedAt", when);
  w.BoolField("running", true);
  w.StringArrayField("tags", tags);
  w.StringFieldOmitEmpty("notes", "");
  w.EndObject();
}

void BM_WriteRecord(benchmark::State& state) {
  // The third tag starts with a lone 0xFF byte, which is never valid UTF-8, so the array path also
  // meets malformed input.
  const std::vector<std::string> tags{"gen2", "replica", "\xff-broken", "vlan<12>"};
  const hv::Time when = hv::Time::FromUnix(1768983628, 123456789, 3600);
  hv::json::Writer w;
  std::size_t bytes = 0;
  for (auto _ : state) {
    WriteRecord(w, tags, when);
    auto text = w.Finish();
    // Sums the output size over all iterations, because SetBytesProcessed takes the total for the
    // run.
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteRecord);

// Arg 0 escapes plain ASCII, arg 1 the mixed text. Throughput counts input bytes, not the escaped
// output.
void BM_EscapeString(benchmark::State& state) {
  const std::string text(1024, 'a');
  std::string mixed;
  // Eight bytes per round (the \xc3\xa9 pair is one character), so 128 rounds give 1024 bytes, the
  // length of the plain text.
  for (int i = 0; i < 128; ++i) mixed += "ab<c>\xc3\xa9\n";
  const std::string& input = state.range(0) == 0 ? text : mixed;
  std::string out;
  for (auto _ : state) {
    out.clear();
    hv::json::AppendString(out, input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_EscapeString)->Arg(0)->Arg(1);

void BM_Float(benchmark::State& state) {
  std::string out;
  double v = 0.1;
  for (auto _ : state) {
    out.clear();
    hv::json::AppendFloat(out, v);
    // Changes the value each round (0.1, 1.100001, 2.100002), so no single number's formatting
    // cost decides the result.
    v += 1.000001;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Float);

}  // namespace

BENCHMARK_MAIN();
