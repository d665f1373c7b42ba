/*
 * Runs the two performance handlers over simulated performance counters, from counter data given
 * as JSON to the protocol response. A Sim holds the simulated counters, the clock and a recording
 * log; the tests build a collector from it, hand that to the use case and the use case to the
 * handler, then check the answer and the logged errors. The first test covers the summary with and
 * without data. The second takes its list of counters from a file beside a made-up executable
 * path, and goes through a missing, a filled and an empty list in that order.
 */
#include "src/handlers/performance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/context/clock.h"
#include "lib/exception/exception.h"
#include "sim/pdh.h"
#include "tests/lib/pdh/pdh_test_util.h"
#include "tests/support/recording_log.h"

namespace hv::handlers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

struct Sim {
  explicit Sim(std::string_view pdh) : sim(pdh::testing::HostFrom(pdh)) {}
  std::shared_ptr<pdh::PerfWinCollector> Collector() { return std::make_shared<pdh::PerfWinCollect>(sim, clock); }
  context::FakeClock clock;
  sim::SimPdh sim;
  std::shared_ptr<testing::RecordingLog> log = std::make_shared<testing::RecordingLog>();
};

constexpr std::string_view kHost =
    R"({"Hyper-V Dynamic Memory VM": {"instances": ["web01"], "counters": {"Physical Memory": {"web01": 1024}}}})";

TEST(PerformanceHandlerTest, SummaryOrItsError) {
  for (const bool empty : {false, true}) {
    Sim s(empty ? "{}" : kHost);
    // The use case gets a callable that makes the collector, not a finished collector.
    auto uc = performance::NewPerformance(
        performance::NewPerformanceInfoWith(s.log, "txn", [&] { return s.Collector(); }));
    auto handler = NewPerformanceHandler(uc, s.log, "txn");
    Result<protocol::Response> r = handler->Handle(protocol::Request{});
    // With no counters at all the handler returns an error instead of an empty summary, and the
    // same text also reaches the log.
    if (empty) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), "failed to fetch performance counters");
      EXPECT_THAT(s.log->messages("ERROR"),
                  ::testing::Contains("PerformanceSummaryError PerformanceSummary() error: failed to fetch performance counters"));
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->Status, 200);
      // The counter is in megabytes and the answer in bytes: 1024 * 1048576 = 1073741824.
      EXPECT_THAT(*r->Body, HasSubstr(R"("DynamicMemoryVM":{"Instances":[{"Name":"web01","Metric":{"PhysicalMemoryBytes":1073741824,)"));
    }
  }
}

TEST(PerformanceCounterHandlerTest, CounterFileBesideTheExecutable) {
  namespace fs = std::filesystem;
  // The process id keeps test runs that overlap in time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("perfhandler-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Sim s(R"({"Memory": {"instances": [], "counters": {"Available MBytes": {"": 2048}}}})");
  // Each request gets a new handler, but they all write to the same log, so error lines add up
  // over the test.
  auto make = [&] {
    return NewPerformanceCounterHandler(
        performancecounter::NewPerformanceCounter(performancecounter::NewPerformanceCounterInfo(s.log, "txn", s.Collector())),
        config::NewPerfCfgServiceWith([&] { return (dir / "hyperv-plugin").string(); }), s.log, "txn");
  };

  Result<protocol::Response> missing = make()->Handle(protocol::Request{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "JSONFileNotFound");
  // The log line carries the exception's detailed form: the code, its first frame, the cause.
  const auto* exc = missing.error().As<exception::Exception>();
  ASSERT_NE(exc, nullptr);
  const std::string line =
      "FailedToReadPerformanceCounterConfig failed to load/read performance counter config; error " + Sprintf("%v", *exc);
  // ElementsAre also demands that this is the only error line so far: the failure is logged once.
  EXPECT_THAT(s.log->messages("ERROR"), ElementsAre(line));
  const std::string file = (dir / "hyperv_perf_counter_cfg.json").string();
  // regex_match has to cover the whole text, so this fixes its layout: the code, a frame of two
  // indented lines ending in a line number, then the cause. Function, source file and system
  // message are left open because they differ between builds and platforms.
  EXPECT_TRUE(std::regex_match(line, std::regex("[^\\n]+; error JSONFileNotFound\\n\\t\\t[^\\n]+\\n\\t[^\\n]*:\\d+\\n"
                                                "open [^\\n]*hyperv_perf_counter_cfg\\.json: [^\\n]+\\n")))
      << line;
  EXPECT_THAT(line, HasSubstr(file));
  // The error answer is unchanged: the code in its header, the detailed form as its body.
  protocol::Response answer = protocol::NewResponse();
  answer.SetError(500, missing.error());
  EXPECT_EQ(answer.Headers.GetKeyValue("Varentide-Plugin-Error-Code"), "JSONFileNotFound");
  EXPECT_EQ(answer.Body, Sprintf("%v", *exc));

  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the handler reads it.
  std::ofstream(dir / "hyperv_perf_counter_cfg.json")
      << R"({"performancePaths": [{"path": {"object": "Memory", "counter": "Available MBytes"}}]})";
  Result<protocol::Response> found = make()->Handle(protocol::Request{});
  ASSERT_TRUE(found.ok()) << found.error().Text();
  // The integer arrives in valueInt64, while the float and string fields are still written with
  // their zero values.
  EXPECT_EQ(*found->Body,
            R"({"object":[{"name":"Memory","counters":[{"name":"Available MBytes","value":{"type":1,"valueInt64":2048,"valueFloat64":0,"valueString":""}}]}]})");

  // Opening the file again replaces its content. An empty list loads without error; it is the
  // summary that refuses it afterwards.
  std::ofstream(dir / "hyperv_perf_counter_cfg.json") << R"({"performancePaths": []})";
  Result<protocol::Response> empty = make()->Handle(protocol::Request{});
  ASSERT_FALSE(empty.ok());
  // Only the last line is checked, because the log still holds the one from the missing file.
  EXPECT_THAT(s.log->messages("ERROR").back(),
              "PerformanceCounterSummaryError PerformanceCounterSummary() error: objects are empty in performance counter file");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hv::handlers
