/*
 * Checks the report built from a configured list of counter paths, from the validation of one
 * instance name to the final JSON. Fixture joins a simulated PDH host, a fake clock and a
 * recording log to the service, and Run() turns a list of paths into a configuration and asks for
 * the report. The service lists each object's instances, drops the entries that do not fit,
 * samples the remaining ones in one call and groups the values by object and counter. The tests
 * compare those groups, the returned error and the ERROR records.
 */
#include "src/performancecounter/performancecounter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/marshal.h"
#include "lib/runtime/logger/logger.h"
#include "lib/context/clock.h"
#include "sim/pdh.h"
#include "tests/lib/pdh/pdh_test_util.h"
#include "tests/support/recording_log.h"

namespace hv::performancecounter {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace gen = model::performance::generic;

// "Interrupts/sec" has a value for instance "0" alone, and Memory has no instances, so its value
// sits under an empty instance name.
constexpr std::string_view kHost = R"({
  "Processor": { "instances": ["_Total", "0", "1"],
                 "counters": { "% Processor Time": { "_Total": 12.5, "0": 20, "1": 5.25 }, "Interrupts/sec": { "0": 7 } } },
  "Memory": { "instances": [], "counters": { "Available MBytes": { "": 2048 } } }
})";

// The service's initialiser uses log, sim and clock, so these three have to be declared before it.
struct Fixture {
  explicit Fixture(std::shared_ptr<const sim::Host> host = pdh::testing::HostFrom(kHost))
      : sim(std::move(host)),
        log(std::make_shared<testing::RecordingLog>()),
        service(NewPerformanceCounter(
            NewPerformanceCounterInfo(log, "txn", std::make_shared<pdh::PerfWinCollect>(sim, clock)))) {}

  // Each path is moved into a new configuration, so calling Run() twice on one Fixture does not
  // add up entries, though the log and the simulator's counts do carry over.
  Result<gen::Performance> Run(std::vector<model::Path> paths) {
    PerformanceCounterConfig cfg;
    for (auto& p : paths) cfg.PerformancePaths.push_back({"", std::move(p)});
    return service->PerformanceCounterSummary(cfg);
  }

  context::FakeClock clock;
  sim::SimPdh sim;
  std::shared_ptr<testing::RecordingLog> log;
  std::shared_ptr<PerformanceCounter> service;
};

gen::Value F(double v) { return {gen::ValType::kFloat64, 0, v, ""}; }
gen::Value I(std::int64_t v) { return {gen::ValType::kInt64, v, 0, ""}; }

// The result is the instance part to use in the path, and whether the entry is valid. Blanks
// around the name and letter case are ignored, and the host's own spelling is returned: " _TOTAL "
// gives "_Total". An empty name or "*" means every instance, which is "*" if the object has
// instances and an empty part if it has none. An unknown name gives an empty part too, so callers
// must look at the flag to tell these apart.
TEST(ValidateInstanceTest, Table) {
  const std::vector<std::string> some = {"_Total", "Hv LP 0"};
  const std::vector<std::string> none;
  struct Case {
    std::string configured;
    const std::vector<std::string>* instances;
    std::string part;
    bool valid;
  } cases[] = {
      {"*", &none, "", true},        {"", &some, "*", true},         {" * ", &some, "*", true},
      {"", &none, "", true},         {"hv lp 0", &some, "Hv LP 0", true}, {" _TOTAL ", &some, "_Total", true},
      {"Hv LP 9", &some, "", false}, {"x", &none, "", false},
  };
  for (const Case& c : cases) {
    // The quotes in the message make the blanks in names such as " * " visible.
    EXPECT_EQ(ValidateInstance(c.configured, *c.instances), std::make_pair(c.part, c.valid)) << "'" << c.configured << "'";
  }
}

// The type text is matched exactly: "float" gives 12.5, but "Float" is read as an integer and
// gives 12. Entries for the same object and counter share one counter, with instances in the order
// they were configured, "1" before "0". An object without instances puts its number in the
// counter's own value and leaves the instance list empty.
TEST(PerformanceCounterTest, EntriesAreValidatedSampledOnceAndGrouped) {
  struct Case {
    const char* name;
    std::vector<model::Path> paths;
    std::vector<gen::Object> want;
  } cases[] = {
      {"every instance as float", {{"Processor", "% Processor Time", "*", "float"}},
       {{"Processor", {{"% Processor Time", {{"_Total", F(12.5)}, {"0", F(20)}, {"1", F(5.25)}}, std::nullopt}}}}},
      {"empty instance means every instance", {{"Processor", "% Processor Time", "", "float"}},
       {{"Processor", {{"% Processor Time", {{"_Total", F(12.5)}, {"0", F(20)}, {"1", F(5.25)}}, std::nullopt}}}}},
      {"an instance in other case, Float read as integer", {{"Processor", "% Processor Time", "_total", "Float"}},
       {{"Processor", {{"% Processor Time", {{"_Total", I(12)}}, std::nullopt}}}}},
      {"object without instances", {{"Memory", "Available MBytes", "*", ""}},
       {{"Memory", {{"Available MBytes", {}, I(2048)}}}}},
      {"two single instances join one counter",
       {{"Processor", "% Processor Time", "1", "float"}, {"Processor", "% Processor Time", "0", "float"}},
       {{"Processor", {{"% Processor Time", {{"1", F(5.25)}, {"0", F(20)}}, std::nullopt}}}}},
      {"one existing and one missing instance",
       {{"Processor", "% Processor Time", "0", "float"}, {"Processor", "% Processor Time", "7", "float"}},
       {{"Processor", {{"% Processor Time", {{"0", F(20)}}, std::nullopt}}}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Fixture per case keeps the count of opened queries at that case's own.
    Fixture f;
    Result<gen::Performance> r = f.Run(c.paths);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(r->Objects, c.want);
    EXPECT_EQ(f.sim.stats().opened, 1u);  // one sampling call for all entries
  }
  Fixture f;
  // The table does not look at the log, so the case with the missing instance "7" is run again to
  // check that dropping it leaves a record.
  ASSERT_TRUE(f.Run({{"Processor", "% Processor Time", "0", "float"}, {"Processor", "% Processor Time", "7", "float"}}).ok());
  EXPECT_THAT(f.log->messages("ERROR"), ElementsAre("InstanceIsInvalid provided instance is not valid 7"));
}

// On a host whose display language is not English the counter file's English objects are
// listed under their display names and sampled through their English paths: the German
// host gives the English host's report, objects and counters named in English.
TEST(PerformanceCounterTest, AHostInAnotherDisplayLanguageGivesTheEnglishHostsReport) {
  // The counters are wrapped in a whole host document because Germanized() is given the document,
  // not a finished host.
  const auto document = nlohmann::ordered_json::parse(std::string(R"({"hostName": "HV01", "pdh": )") +
                                                      std::string(kHost) + "}");
  // One path for each route: every instance, a single instance, an object without instances, and
  // an instance that does not exist and must be refused in the same way on both hosts.
  const std::vector<model::Path> paths = {{"Processor", "% Processor Time", "", "float"},
                                          {"Processor", "Interrupts/sec", "0", ""},
                                          {"Memory", "Available MBytes", "*", ""},
                                          {"Processor", "% Processor Time", "7", "float"}};
  Fixture english(pdh::testing::HostFromDocument(document));
  Fixture german(pdh::testing::HostFromDocument(pdh::testing::Germanized(document)));
  Result<gen::Performance> want = english.Run(paths);
  Result<gen::Performance> got = german.Run(paths);
  ASSERT_TRUE(want.ok()) << want.error().Text();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Objects, want->Objects);
  // The two Processor counters share one object, so Processor and Memory make 2; this also keeps
  // two empty reports from passing as equal.
  EXPECT_EQ(got->Objects.size(), 2u);
  // The missing instance is the one error expected; a failed listing of a German object name would
  // add another record.
  EXPECT_THAT(german.log->messages("ERROR"), ElementsAre("InstanceIsInvalid provided instance is not valid 7"));
}

// The returned error tells how far the request got. If no object could be listed, the objects are
// reported as empty. If one was listed but every entry was then refused, as with Processor
// instance "9", the error is about empty perfData. Listing errors are logged before validation
// errors, so Nope appears first and again at the end. A missing counter passes validation and
// fails in sampling, with no ERROR record.
TEST(PerformanceCounterTest, Failures) {
  struct Case {
    const char* name;
    std::vector<model::Path> paths;
    const char* error;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty configuration", {}, "objects are empty in performance counter file", {}},
      {"only a missing object, named twice: asked twice",
       {{"Nope", "X", "*", ""}, {"Nope", "Y", "*", ""}},
       "objects are empty in performance counter file",
       {"UnableToFetchInstance error occured while trying to fetch counter and instance for object Nope; error Failed to "
        "get buffer size 3221228472",
        "UnableToFetchInstance error occured while trying to fetch counter and instance for object Nope; error Failed to "
        "get buffer size 3221228472"}},
      {"blank object skipped", {{"  ", "X", "", ""}}, "objects are empty in performance counter file", {}},
      {"every entry skipped",
       {{"Processor", "% Processor Time", "9", ""}, {"Nope", "X", "", ""}},
       "QueryPerformanceData perfData is empty",
       {"UnableToFetchInstance error occured while trying to fetch counter and instance for object Nope; error Failed to "
        "get buffer size 3221228472",
        "InstanceIsInvalid provided instance is not valid 9", "ObjectIsInvalid provided object is not valid Nope"}},
      {"a counter that does not exist", {{"Processor", "Nope", "*", ""}}, "error code 2147485653 in fetching counters", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Result<gen::Performance> r = f.Run(c.paths);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.error);
    EXPECT_EQ(f.log->messages("ERROR"), c.lines);
  }
}

TEST(PerformanceCounterTest, AFaultIsRecoveredAndGivesTheNilError) {
  // The fault guard writes through the process logger.
  struct Capture final : io::Writer {
    Error Write(std::string_view data) override {
      text += data;
      return Error();
    }
    std::string text;
  };
  // Held by a shared pointer so the test can still read the text after handing the writer to the
  // logger.
  auto capture = std::make_shared<Capture>();
  logger::Get()->SetWriter(capture);
  auto process_log = std::make_shared<testing::RecordingLog>();
  context::FakeClock clock;
  sim::SimPdh sim(pdh::testing::HostFrom(kHost));
  // Wraps sim instead of replacing it, so the open query count can still be read from sim
  // afterwards.
  pdh::testing::FaultingApi faulting(sim, 0);
  auto service = NewPerformanceCounter(
      NewPerformanceCounterInfo(process_log, "txn", std::make_shared<pdh::PerfWinCollect>(faulting, clock)));
  PerformanceCounterConfig cfg;
  cfg.PerformancePaths.push_back({"", {"Processor", "% Processor Time", "*", "float"}});
  Result<gen::Performance> r = service->PerformanceCounterSummary(cfg);
  ASSERT_FALSE(r.ok());
  // The fault does not reach the caller as an exception; it gets an ordinary error, and the cause
  // is found in the process log.
  EXPECT_EQ(r.error().Text(), "generic performance counter data is nil");
  EXPECT_THAT(capture->text, HasSubstr("PanicRecovered panic occurred while collecting GetPerformanceCounterData, error simulated fault"));
  EXPECT_EQ(sim.stats().open_queries, 0u);
}

TEST(PerformanceJSONTest, KeysLeftOutWhenEmptyExceptValueMembers) {
  gen::Performance p;
  EXPECT_EQ(json::Marshal(p).value(), "{}");
  // One counter has a value and no instances, the other an instance and no value, and each leaves
  // out the key it lacks. Inside a value nothing is left out: F(0) still writes both numbers and
  // the empty string, with type 2 for float and 1 for integer.
  p.Objects = {{"Memory", {{"Available MBytes", {}, I(2048)}, {"% Time", {{"_Total", F(0)}}, std::nullopt}}}};
  EXPECT_EQ(json::Marshal(p).value(),
            R"({"object":[{"name":"Memory","counters":[{"name":"Available MBytes","value":{"type":1,"valueInt64":2048,)"
            R"("valueFloat64":0,"valueString":""}},{"name":"% Time","instances":[{"name":"_Total","value":{"type":2,)"
            R"("valueInt64":0,"valueFloat64":0,"valueString":""}}]}]}]})");
}

}  // namespace
}  // namespace hv::performancecounter
