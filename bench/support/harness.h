// A small timing harness with the part of Google Benchmark's interface that the portable
// benchmarks use, for the builds that have no Google Benchmark (the Windows builds: Debian has
// no mingw-w64 package of it). A benchmark source builds against either, chosen by the flag
// HV_BENCH_HARNESS:
//
//   #ifdef HV_BENCH_HARNESS
//   #include "bench/support/harness.h"
//   #else
//   #include <benchmark/benchmark.h>
//   #endif
//
// What it offers: State (range-for loop, range(i), SkipWithError, counters), DoNotOptimize,
// BENCHMARK with Arg, ArgName, Iterations, Unit, Repetitions, ReportAggregatesOnly, and
// BENCHMARK_MAIN. As in Google Benchmark, the number of iterations grows until one run lasts
// --benchmark_min_time (0.5 s by default), unless Iterations fixes it; it is found once per
// benchmark and kept for each repetition. Each repetition's wall time per iteration is
// reported (no CPU time) with the counters the run set, then the mean, median, standard
// deviation and coefficient of variation of the repetitions.
//
// Options: --benchmark_filter=REGEX --benchmark_repetitions=N --benchmark_min_time=SECONDS
// (a trailing "s" is allowed) --benchmark_list_tests. The exit status is 1 when a benchmark
// reported an error (Google Benchmark's is 0), 2 for a wrong option.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
 public:
  using Clock = std::chrono::steady_clock;

  State(std::int64_t iterations, std::vector<std::int64_t> args)
      : iterations_(iterations), args_(std::move(args)) {}

  struct __attribute__((unused)) Value {};
  class Iterator {
   public:
    explicit Iterator(State* state) : state_(state) {}
    Value operator*() const { return {}; }
    Iterator& operator++() {
      --state_->remaining_;
      return *this;
    }
    bool operator!=(const Iterator&) const {
      if (state_->remaining_ > 0) return true;
      state_->Finish();
      return false;
    }

   private:
    State* state_;
  };

  Iterator begin() {
    remaining_ = iterations_;
    started_ = Clock::now();
    return Iterator(this);
  }
  Iterator end() { return Iterator(this); }

  std::int64_t range(std::size_t i = 0) const { return i < args_.size() ? args_[i] : 0; }
  std::int64_t iterations() const { return iterations_ - std::max<std::int64_t>(remaining_, 0); }

  // Ends the loop after the current iteration; the run is reported as failed.
  void SkipWithError(const std::string& message) {
    if (error_.empty()) error_ = message.empty() ? "error" : message;
    done_ = iterations_ - remaining_ + 1;
    remaining_ = 0;
  }

  // Figures the run reports beside its time, printed as name=value.
  std::map<std::string, double> counters;

  bool error_occurred() const { return !error_.empty(); }
  const std::string& error_message() const { return error_; }
  double seconds() const { return std::chrono::duration<double>(stopped_ - started_).count(); }
  std::int64_t done() const { return done_; }

 private:
  void Finish() {
    if (finished_) return;
    finished_ = true;
    stopped_ = Clock::now();
    if (error_.empty()) done_ = iterations_;
  }

  std::int64_t iterations_;
  std::int64_t remaining_ = 0;
  std::int64_t done_ = 0;
  std::vector<std::int64_t> args_;
  Clock::time_point started_{};
  Clock::time_point stopped_{};
  bool finished_ = false;
  std::string error_;
};

template <class T>
inline void DoNotOptimize(T& value) {
  asm volatile("" : "+m"(value) : : "memory");
}
template <class T>
inline void DoNotOptimize(const T& value) {
  asm volatile("" : : "m"(value) : "memory");
}

namespace internal {

using Function = void (*)(State&);

class Benchmark {
 public:
  Benchmark(std::string name, Function fn) : name_(std::move(name)), fn_(fn) {}
  Benchmark* Arg(std::int64_t x) {
    args_.push_back(x);
    return this;
  }
  Benchmark* ArgName(std::string name) {
    arg_name_ = std::move(name);
    return this;
  }
  Benchmark* Iterations(std::int64_t n) {
    iterations_ = n;
    return this;
  }
  Benchmark* Unit(TimeUnit unit) {
    unit_ = unit;
    return this;
  }
  Benchmark* Repetitions(int n) {
    repetitions_ = n;
    return this;
  }
  Benchmark* ReportAggregatesOnly(bool value = true) {
    aggregates_only_ = value;
    return this;
  }

  std::string name_;
  Function fn_;
  std::vector<std::int64_t> args_;
  std::string arg_name_;
  TimeUnit unit_ = kNanosecond;
  std::int64_t iterations_ = 0;  // 0: found from --benchmark_min_time
  int repetitions_ = 1;
  bool aggregates_only_ = false;
};

inline std::vector<std::unique_ptr<Benchmark>>& Registry() {
  static std::vector<std::unique_ptr<Benchmark>> registry;
  return registry;
}

inline Benchmark* Register(const char* name, Function fn) {
  Registry().push_back(std::make_unique<Benchmark>(name, fn));
  return Registry().back().get();
}

inline const char* UnitName(TimeUnit unit) {
  switch (unit) {
    case kNanosecond: return "ns";
    case kMicrosecond: return "us";
    case kMillisecond: return "ms";
    case kSecond: return "s";
  }
  return "ns";
}

inline double InUnit(double seconds, TimeUnit unit) {
  switch (unit) {
    case kNanosecond: return seconds * 1e9;
    case kMicrosecond: return seconds * 1e6;
    case kMillisecond: return seconds * 1e3;
    case kSecond: return seconds;
  }
  return seconds * 1e9;
}

inline void PrintRow(const std::string& name, const std::string& time, const std::string& iterations,
                     const std::map<std::string, double>& counters = {}) {
  std::string extra;
  for (const auto& [key, value] : counters) {
    char buf[96];
    std::snprintf(buf, sizeof(buf), " %s=%.4g", key.c_str(), value);
    extra += buf;
  }
  std::printf("%-56s %18s %12s%s\n", name.c_str(), time.c_str(), iterations.c_str(), extra.c_str());
  std::fflush(stdout);
}

inline std::string Time(double seconds, TimeUnit unit) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.1f %s", InUnit(seconds, unit), UnitName(unit));
  return buf;
}

struct Options {
  std::string filter = ".";
  int repetitions = 0;  // 0: each benchmark's own
  double min_time = 0.5;
  bool list = false;
};

// One benchmark with one argument (or none): finds the iteration count, runs the repetitions
// and prints them. False when a run failed.
inline bool RunOne(const Benchmark& b, const std::string& name, std::vector<std::int64_t> args, const Options& opt) {
  auto run = [&](std::int64_t n) {
    State state(n, args);
    b.fn_(state);
    return state;
  };
  std::int64_t n = b.iterations_ > 0 ? b.iterations_ : 1;
  while (b.iterations_ <= 0) {
    State s = run(n);
    if (s.error_occurred()) {
      PrintRow(name, "ERROR OCCURRED: '" + s.error_message() + "'", "");
      return false;
    }
    const double t = s.seconds();
    if (t >= opt.min_time || n >= 1'000'000'000) break;
    // Toward min_time with a margin, at most ten times more, as Google Benchmark does.
    const double want = t > 0 ? opt.min_time * 1.4 / t : 10.0;
    n = std::max(n + 1, static_cast<std::int64_t>(static_cast<double>(n) * std::min(want, 10.0)));
  }
  const int reps = opt.repetitions > 0 ? opt.repetitions : b.repetitions_;
  std::vector<double> per_iteration;
  for (int r = 0; r < reps; ++r) {
    State s = run(n);
    if (s.error_occurred()) {
      PrintRow(name, "ERROR OCCURRED: '" + s.error_message() + "'", "");
      return false;
    }
    per_iteration.push_back(s.seconds() / static_cast<double>(s.done()));
    if (!(b.aggregates_only_ && reps > 1)) PrintRow(name, Time(per_iteration.back(), b.unit_), std::to_string(n), s.counters);
  }
  if (reps > 1) {
    const double count = static_cast<double>(per_iteration.size());
    double mean = 0;
    for (double v : per_iteration) mean += v / count;
    std::vector<double> sorted = per_iteration;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t mid = sorted.size() / 2;
    const double median = sorted.size() % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    double var = 0;
    for (double v : per_iteration) var += (v - mean) * (v - mean);
    const double stddev = std::sqrt(var / (count - 1));
    const std::string reps_text = std::to_string(reps);
    PrintRow(name + "_mean", Time(mean, b.unit_), reps_text);
    PrintRow(name + "_median", Time(median, b.unit_), reps_text);
    PrintRow(name + "_stddev", Time(stddev, b.unit_), reps_text);
    char cv[32];
    std::snprintf(cv, sizeof(cv), "%.2f %%", mean > 0 ? 100 * stddev / mean : 0.0);
    PrintRow(name + "_cv", cv, reps_text);
  }
  return true;
}

inline int Main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view key) -> const char* {
      return a.substr(0, key.size()) == key ? argv[i] + key.size() : nullptr;
    };
    if (const char* v = value("--benchmark_filter=")) {
      opt.filter = v;
    } else if (const char* v = value("--benchmark_repetitions=")) {
      opt.repetitions = std::atoi(v);
    } else if (const char* v = value("--benchmark_min_time=")) {
      opt.min_time = std::strtod(v, nullptr);
    } else if (a == "--benchmark_list_tests" || a == "--benchmark_list_tests=true") {
      opt.list = true;
    } else {
      std::fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  std::regex filter;
  try {
    filter = std::regex(opt.filter);
  } catch (const std::regex_error&) {
    std::fprintf(stderr, "%s: not a regular expression: %s\n", argv[0], opt.filter.c_str());
    return 2;
  }
  bool ok = true;
  bool header = false;
  for (const auto& b : Registry()) {
    std::vector<std::pair<std::string, std::vector<std::int64_t>>> instances;
    if (b->args_.empty()) instances.push_back({b->name_, {}});
    for (std::int64_t x : b->args_) {
      const std::string arg = (b->arg_name_.empty() ? "" : b->arg_name_ + ":") + std::to_string(x);
      instances.push_back({b->name_ + "/" + arg, {x}});
    }
    for (auto& [name, args] : instances) {
      if (!std::regex_search(name, filter)) continue;
      if (opt.list) {
        std::printf("%s\n", name.c_str());
        continue;
      }
      if (!header) {
        PrintRow("Benchmark", "Time", "Iterations");
        std::printf("%s\n", std::string(88, '-').c_str());
        header = true;
      }
      ok = RunOne(*b, name, std::move(args), opt) && ok;
    }
  }
  return ok ? 0 : 1;
}

}  // namespace internal
}  // namespace benchmark

#define HV_BENCHMARK_CONCAT_INNER_(a, b) a##b
#define HV_BENCHMARK_CONCAT_(a, b) HV_BENCHMARK_CONCAT_INNER_(a, b)
#define BENCHMARK(fn)                                                                           \
  [[maybe_unused]] static ::benchmark::internal::Benchmark* HV_BENCHMARK_CONCAT_(hv_benchmark_, \
                                                                                 __LINE__) =    \
      ::benchmark::internal::Register(#fn, fn)
#define BENCHMARK_MAIN() \
  int main(int argc, char** argv) { return ::benchmark::internal::Main(argc, argv); }
