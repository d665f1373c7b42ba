/*
 * Checks the handlers that turn a report service's record into a response, over simulated
 * performance counters and over fakes. FindReportHandler gives the kind for a name, ReportServices
 * carries the services, NewReportHandler binds both to a log and a transaction, and Handle yields
 * a response or the service's error. A failure is also logged, so the tests read response and log
 * together. The last test looks at construction alone: a kind whose services are not set gets a
 * null pointer instead of a handler.
 */
#include "src/handlers/report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "lib/context/clock.h"
#include "lib/exception/exception.h"
#include "sim/pdh.h"
#include "tests/lib/pdh/pdh_test_util.h"
#include "tests/src/broadcast/fakes.h"
#include "tests/support/recording_log.h"

namespace hv::handlers {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One simulated counter source with the clock and log that go with it. The text passed in is a
// JSON document of counter objects, each with its instances and counter values. Collector() makes
// a new collector on each call, over the same source and clock.
struct Sim {
  explicit Sim(std::string_view pdh) : sim(pdh::testing::HostFrom(pdh)) {}
  std::shared_ptr<pdh::PerfWinCollector> Collector() { return std::make_shared<pdh::PerfWinCollect>(sim, clock); }
  context::FakeClock clock;
  sim::SimPdh sim;
  std::shared_ptr<testing::RecordingLog> log = std::make_shared<testing::RecordingLog>();
};

// The value 1024 is in megabytes and the summary answers in bytes: 1024 * 1048576 = 1073741824,
// the number expected in the test below.
constexpr std::string_view kHost =
    R"({"Hyper-V Dynamic Memory VM": {"instances": ["web01"], "counters": {"Physical Memory": {"web01": 1024}}}})";

TEST(PerformanceHandlerTest, SummaryOrItsError) {
  // The document {} defines no counter objects; the summary then ends in an error and not in an
  // empty record.
  for (const bool empty : {false, true}) {
    Sim s(empty ? "{}" : kHost);
    broadcast::ReportServices services;
    // The performance service takes a function that makes the collector, not a collector. The
    // lambda holds s by reference, so s has to outlive the handler.
    services.PerfInfo = performance::NewPerformance(
        performance::NewPerformanceInfo(s.log, "txn", [&] { return s.Collector(); }));
    auto handler = NewReportHandler(*broadcast::FindReportHandler("performance"), services, s.log, "txn");
    Result<protocol::Response> r = handler->Handle(protocol::Request{});
    if (empty) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), "failed to fetch performance counters");
      EXPECT_THAT(s.log->messages("ERROR"),
                  ::testing::Contains("PerformanceSummaryError PerformanceSummary() error: failed to fetch performance counters"));
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(r->Status, 200);
      // The fragment ends in a comma, so the metrics after PhysicalMemoryBytes are left open.
      EXPECT_THAT(*r->Body, HasSubstr(R"("DynamicMemoryVM":{"Instances":[{"Name":"web01","Metric":{"PhysicalMemoryBytes":1073741824,)"));
    }
  }
}

// One directory goes through three states: no counter file, a file with one path, and a file with
// an empty path list. make() builds a new handler for each state, while the source and the log
// stay the same throughout.
TEST(PerformanceCounterHandlerTest, CounterFileBesideTheExecutable) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("perfhandler-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Memory has no instances, so its value is stored under an empty instance name.
  Sim s(R"({"Memory": {"instances": [], "counters": {"Available MBytes": {"": 2048}}}})");
  auto make = [&] {
    broadcast::ReportServices services;
    services.PerfCntrInfo = performancecounter::NewPerformanceCounter(
        performancecounter::NewPerformanceCounterInfo(s.log, "txn", s.Collector()));
    // No executable is created at this path. The path matters for its directory, where the counter
    // file hyperv_perf_counter_cfg.json is looked up.
    services.PerfCfgService = config::NewPerfCfgService([&] { return (dir / "hyperv-plugin").string(); });
    return NewReportHandler(*broadcast::FindReportHandler("performancecounter"), services, s.log, "txn");
  };

  Result<protocol::Response> missing = make()->Handle(protocol::Request{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "JSONFileNotFound");
  // The log line carries the exception's detailed form: the code, its first frame, the cause.
  const auto* exc = missing.error().As<exception::Exception>();
  ASSERT_NE(exc, nullptr);
  const std::string line =
      "FailedToReadPerformanceCounterConfig failed to load/read performance counter config; error " + Sprintf("%v", *exc);
  // ElementsAre also fixes the count: a missing file gives exactly one ERROR record.
  EXPECT_THAT(s.log->messages("ERROR"), ElementsAre(line));
  const std::string file = (dir / "hyperv_perf_counter_cfg.json").string();
  // regex_match has to cover the whole text. It consists of the message line ending in the code, a
  // line indented by two tabs, a line indented by one tab that ends in a colon and a number, and
  // the cause with the file's path. Paths and line numbers are left open because they vary.
  EXPECT_TRUE(std::regex_match(line, std::regex("[^\\n]+; error JSONFileNotFound\\n\\t\\t[^\\n]+\\n\\t[^\\n]*:\\d+\\n"
                                                "open [^\\n]*hyperv_perf_counter_cfg\\.json: [^\\n]+\\n")))
      << line;
  EXPECT_THAT(line, HasSubstr(file));
  // The error answer is unchanged: the code in its header, the detailed form as its body.
  protocol::Response answer = protocol::NewResponse();
  answer.SetError(500, missing.error());
  EXPECT_EQ(answer.Headers.GetKeyValue("Varentide-Plugin-Error-Code"), "JSONFileNotFound");
  EXPECT_EQ(answer.Body, Sprintf("%v", *exc));

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the handler reads it.
  std::ofstream(dir / "hyperv_perf_counter_cfg.json")
      << R"({"performancePaths": [{"path": {"object": "Memory", "counter": "Available MBytes"}}]})";
  Result<protocol::Response> found = make()->Handle(protocol::Request{});
  ASSERT_TRUE(found.ok()) << found.error().Text();
  // The stored 2048 arrives in valueInt64; the two other value fields are still written, as 0 and
  // an empty text.
  EXPECT_EQ(*found->Body,
            R"({"object":[{"name":"Memory","counters":[{"name":"Available MBytes","value":{"type":1,"valueInt64":2048,"valueFloat64":0,"valueString":""}}]}]})");

  // Opening the stream truncates the file, so nothing of the earlier path remains. The file can be
  // read but names no counters, and the error therefore comes from the summary and not from
  // reading the configuration.
  std::ofstream(dir / "hyperv_perf_counter_cfg.json") << R"({"performancePaths": []})";
  Result<protocol::Response> empty = make()->Handle(protocol::Request{});
  ASSERT_FALSE(empty.ok());
  // The log still holds the record of the missing file, so the newest message is the one compared.
  EXPECT_THAT(s.log->messages("ERROR").back(),
              "PerformanceCounterSummaryError PerformanceCounterSummary() error: objects are empty in performance counter file");
  fs::remove_all(dir);
}

// Every kind: its record as JSON with the agent headers, or its failure logged with its code
// under the handler's transaction and the cause returned unchanged.
TEST(ReportHandlerTest, EachKindAnswersItsRecordOrLogsItsFailure) {
  using broadcast::testing::FakeCounters;
  using broadcast::testing::FakeInventory;
  using broadcast::testing::FakePerformance;
  using broadcast::testing::FakeRelations;
  // Keeps the fakes under their concrete types, so a case can make one fail or read the record it
  // will answer, while all() hands the same objects to the handler.
  struct Services {
    std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>("inventory");
    std::shared_ptr<FakeRelations> relations = std::make_shared<FakeRelations>("relations");
    std::shared_ptr<FakePerformance> performance = std::make_shared<FakePerformance>("performance");
    std::shared_ptr<FakeCounters> counters = std::make_shared<FakeCounters>("counters");
    // The values are assigned by position and must follow the member order of ReportServices.
    // counters appears twice because the one fake serves both as the counter service and as the
    // source of the counter file.
    broadcast::ReportServices all() const { return {performance, counters, inventory, relations, counters}; }
  };
  // fail and body receive the Services to work on instead of capturing one, so a case can run on a
  // working set and then on a failing one. logged is the whole message: code, blank, text and
  // cause.
  struct Case {
    std::string handler;
    std::string cause;
    std::function<void(Services&, const std::string&)> fail;
    std::function<std::string(const Services&)> body;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"inventory", "no vms", [](Services& s, const std::string& e) { s.inventory->Fail(e); },
       [](const Services& s) { return *json::Marshal(s.inventory->report); },
       "failedToFetchInventoryInfo failed to get inventory info; error: no vms"},
      {"relations", "no host", [](Services& s, const std::string& e) { s.relations->Fail(e); },
       [](const Services& s) { return *json::Marshal(s.relations->report); },
       "failedToFetchRelations failed to get relations; error: no host"},
      {"performance", "no objects", [](Services& s, const std::string& e) { s.performance->Fail(e); },
       [](const Services& s) { return *json::Marshal(s.performance->report); },
       "PerformanceSummaryError PerformanceSummary() error: no objects"},
      {"performancecounter", "no file", [](Services& s, const std::string& e) { s.counters->config_error = e; },
       [](const Services& s) { return *json::Marshal(s.counters->report); },
       "FailedToReadPerformanceCounterConfig failed to load/read performance counter config; error no file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    const broadcast::ReportKind* kind = broadcast::FindReportHandler(c.handler);
    ASSERT_NE(kind, nullptr);

    Services good;
    auto log = std::make_shared<testing::RecordingLog>();
    Result<protocol::Response> r = NewReportHandler(*kind, good.all(), log, "txn-7")->Handle(protocol::Request{});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->Status, 200);
    // The expected text is the fake's own record marshalled, so the check holds whatever the
    // record contains.
    EXPECT_EQ(*r->Body, c.body(good));
    EXPECT_EQ(r->Headers.GetKeyValue("Varentide-Plugin-Broker-Path"), "/hyperv");
    EXPECT_EQ(r->Headers.GetKeyValue("Varentide-Plugin-Persist-Data"), "true");
    EXPECT_TRUE(log->records().empty());

    // A new set of services, but the same log: the run above left it empty, so the single record
    // expected below belongs to this failure.
    Services failing;
    c.fail(failing, c.cause);
    Result<protocol::Response> e = NewReportHandler(*kind, failing.all(), log, "txn-7")->Handle(protocol::Request{});
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().Text(), c.cause);
    const auto records = log->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, "ERROR");
    EXPECT_EQ(records[0].txn, "txn-7");
    EXPECT_EQ(records[0].message, c.logged);
  }
}

TEST(ReportHandlerTest, RegistryWithoutServicesMakesNoReportOrProcHandler) {
  // The registry is built even without signals, callback or runner. A name whose services are
  // absent is answered with nullptr, while "version" needs none of them.
  auto registry = NewHandler({}, config::Config{}, std::make_shared<testing::RecordingLog>(), nullptr, nullptr, "txn");
  for (const char* name : {"inventory", "relations", "performance", "performancecounter", "proc"}) {
    EXPECT_EQ(registry->GetHandler(name), nullptr) << name;
  }
  EXPECT_NE(registry->GetHandler("version"), nullptr);
  // The counters need the counter file as well.
  broadcast::ReportServices counters_only;
  // FakeCounters could fill both roles, but PerfCfgService is left unset here, and one absent
  // service is enough to get no handler.
  counters_only.PerfCntrInfo = std::make_shared<broadcast::testing::FakeCounters>("counters");
  EXPECT_EQ(NewReportHandler(*broadcast::FindReportHandler("performancecounter"), counters_only,
                             std::make_shared<testing::RecordingLog>(), "txn"),
            nullptr);
}

}  // namespace
}  // namespace hv::handlers
