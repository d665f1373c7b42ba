/*
 * Runs the performance summary against simulated PDH hosts and checks the typed result, the log
 * records and the waits it asks for. A JSON description becomes a sim::Host, Bench puts a
 * simulated PDH, a fake clock and a recording log around it, and PerformanceSummary() turns the
 * sampled counters into a Virtualization with one optional member per performance object. The
 * tests then read the log and clock of that same Bench, which hold what its summary call left
 * behind. Later tests compare two Benches that differ in sampling mode or in the host's display
 * language.
 */
#include "src/performance/performance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/json/marshal.h"
#include "lib/context/clock.h"
#include "sim/demo_host.h"
#include "sim/pdh.h"
#include "tests/lib/pdh/pdh_test_util.h"
#include "tests/support/recording_log.h"

namespace hv::performance {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using pdh::testing::HostFrom;

// A summary over a simulated host, with a fake clock.
struct Bench {
  // The collector factory captures this and reads sim and clock from the Bench when it runs, so a
  // Bench has to stay where it was built: a copy would carry a factory still bound to the first
  // object. Members are initialised in declaration order, which has log ready before service is
  // built from it.
  explicit Bench(std::shared_ptr<const sim::Host> host, Sampling sampling = Sampling::kOneWindow)
      : sim(std::move(host)),
        log(std::make_shared<testing::RecordingLog>()),
        service(NewPerformance(NewPerformanceInfo(
            log, "txn-1", [this] { return std::make_shared<pdh::PerfWinCollect>(sim, clock); }, sampling))) {}

  // Every record as "LEVEL message".
  std::vector<std::string> Lines() const {
    // Keeps the order of records across levels, so comparing two results also catches a WARN that
    // moved ahead of an ERROR.
    std::vector<std::string> out;
    for (const auto& r : log->records()) out.push_back(r.level + " " + r.message);
    return out;
  }

  context::FakeClock clock;
  sim::SimPdh sim;
  std::shared_ptr<testing::RecordingLog> log;
  std::shared_ptr<Performance> service;
};

TEST(Round3Test, HalvesAwayFromZero) {
  // Three decimals are kept: 12.34567 gives 12.346 and 2.0004 drops to 2. A half moves away from
  // zero on either side, so -0.0005 becomes -0.001, and the carry can run into the whole number,
  // as in 99.9995 to 100.
  const std::pair<double, double> cases[] = {{12.34567, 12.346}, {0.0005, 0.001}, {-0.0005, -0.001},
                                             {2.0004, 2.0},      {99.9995, 100},  {0, 0}};
  for (const auto& [in, want] : cases) EXPECT_DOUBLE_EQ(Round3(in), want) << in;
}

TEST(PerformanceTest, ObjectsAreShapedIntoTheirMembers) {
  // The host leaves out the virtual processor object and gives several instances no value for some
  // counter, so one call covers both a missing object and missing values.
  Bench b(HostFrom(R"({
    "Hyper-V Hypervisor Logical Processor": { "instances": ["_Total", "Hv LP 0", "_total"],
      "counters": { "% Total Run Time": { "_Total": 12.34567, "Hv LP 0": 0.0005, "_total": -0.0005 },
                    "Context Switches/sec": { "_Total": 1000.12345, "Hv LP 0": 7 } } },
    "Hyper-V Hypervisor Root Virtual Processor": { "instances": ["Root VP 0"],
      "counters": { "% Guest Run Time": { "Root VP 0": 3.3333 } } },
    "Hyper-V Virtual Network Adapter": { "instances": ["_Total", "web01_Network Adapter"],
      "counters": { "Bytes/sec": { "_Total": 10.0004, "web01_Network Adapter": 5 } } },
    "Hyper-V Dynamic Memory Balancer": { "instances": ["System Balancer"],
      "counters": { "Available Memory": { "System Balancer": 0.5 }, "Average Pressure": { "System Balancer": 80.0006 } } },
    "Hyper-V Dynamic Memory VM": { "instances": ["web01", "db01"],
      "counters": { "Physical Memory": { "web01": 1024, "db01": 0.0001 }, "Average Pressure": { "db01": 12.5 } } },
    "Cluster CSV File System": { "instances": ["Volume1"],
      "counters": { "IO Write Avg. Queue Length": { "Volume1": 0.12345 }, "Write Latency": { "Volume1": 0.0004 } } }
  })"));
  Result<Virtualization> r = b.service->PerformanceSummary();
  ASSERT_TRUE(r.ok()) << r.error().Text();

  ASSERT_TRUE(r->LogicalProcessor);
  // The instance named exactly "_Total" supplies Metric instead of a list entry; 1000.12345 is
  // rounded to 1000.123.
  EXPECT_EQ(r->LogicalProcessor->Metric, (vz::LogicalProcessorMetric{12.346, 1000.123}));
  // The match on "_Total" is case-sensitive, so "_total" is an ordinary instance. It has no
  // context switch value and reads 0 there.
  EXPECT_THAT(r->LogicalProcessor->Instances,
              ElementsAre(vz::LogicalProcessorInstance{"Hv LP 0", {0.001, 7}}, vz::LogicalProcessorInstance{"_total", {-0.001, 0}}));
  ASSERT_TRUE(r->RootVirtualProcessor);
  EXPECT_EQ(r->RootVirtualProcessor->Metric.PercentGuestRunTime, 0);  // no "_Total": zeros
  EXPECT_THAT(r->RootVirtualProcessor->Instances, ElementsAre(vz::RootVirtualProcessorInstance{"Root VP 0", {3.333}}));
  EXPECT_FALSE(r->VirtualProcessor);
  ASSERT_TRUE(r->VirtualNetworkAdapter);
  // For this object "_Total" stays in the list beside the adapters, with 10.0004 rounded to 10.
  EXPECT_THAT(r->VirtualNetworkAdapter->Instances,
              ElementsAre(vz::VirtualNetworkAdapterInstance{"_Total", {10}}, vz::VirtualNetworkAdapterInstance{"web01_Network Adapter", {5}}));
  ASSERT_TRUE(r->DynamicMemoryBalancer);
  // Available memory is scaled from megabytes to bytes, 0.5 * 1048576 = 524288, while the pressure
  // is rounded from 80.0006 to 80.001.
  EXPECT_THAT(r->DynamicMemoryBalancer->Instances,
              ElementsAre(vz::DynamicMemoryBalancerInstance{"System Balancer", {524288, 80.001}}));
  ASSERT_TRUE(r->DynamicMemoryVM);
  // Bytes are not rounded after scaling: 0.0001 * 1048576 is 104.8576, which three decimals would
  // turn into 104.858. web01 has no pressure value and gets 0.
  EXPECT_THAT(r->DynamicMemoryVM->Instances,
              ElementsAre(vz::DynamicMemoryVMInstance{"web01", {1073741824, 0}},
                          vz::DynamicMemoryVMInstance{"db01", {0.0001 * 1048576, 12.5}}));
  ASSERT_TRUE(r->ClusterCSVFileSystem);
  // The cluster values pass through unrounded; Round3 would turn 0.0004 into 0. The three zeros
  // are counters the host does not have.
  EXPECT_THAT(r->ClusterCSVFileSystem->Instances,
              ElementsAre(vz::ClusterCSVFileSystemInstance{"Volume1", {0.12345, 0, 0, 0, 0.0004}}));

  // The virtual-processor object is missing: PDH could add none of its counters.
  EXPECT_THAT(b.log->messages("ERROR"),
              ElementsAre("VirtualProcessorError Error while fetching virtual processor; error: error code 2147485653 in fetching counters"));
  EXPECT_THAT(b.log->messages("WARN"), ElementsAre("No data found for Virtual Processor"));
  // The failed virtual processor does not show in this record, which still says <nil>; a cluster
  // failure does, as the cluster test below checks.
  EXPECT_THAT(b.log->messages("DEBUG"), ElementsAre(HasSubstr("; error <nil> ")));
  EXPECT_THAT(b.clock.Requested(), ElementsAre(std::chrono::seconds(1)));
}

TEST(PerformanceTest, FailedAndUnmatchedRecordsAreSkippedAndSingleCounterObjectsKeepDuplicates) {
  // The same doubled instance "a" is given to two objects, because they treat it differently: the
  // virtual processor list grows per record, while the dynamic memory list merges records by name.
  Bench b(HostFrom(R"({
    "Hyper-V Hypervisor Virtual Processor": { "instances": ["a", "a"],
      "counters": { "% Guest Run Time": { "a": 1 } } },
    "Hyper-V Dynamic Memory VM": { "instances": ["a", "a"],
      "counters": { "Physical Memory": { "a": 1 } } },
    "Hyper-V Hypervisor Logical Processor": { "instances": ["_Total"],
      "counters": { "Context Switches/sec": { "_Total": 5 } },
      "failedCounters": { "% Total Run Time": 3221228473 } }
  })"));
  Result<Virtualization> r = b.service->PerformanceSummary();
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->LogicalProcessor);
  // A counter that fails leaves its own field at 0 and does not discard the other counter of the
  // same instance.
  EXPECT_EQ(r->LogicalProcessor->Metric, (vz::LogicalProcessorMetric{0, 5}));
  EXPECT_TRUE(r->LogicalProcessor->Instances.empty());
  ASSERT_TRUE(r->VirtualProcessor);
  EXPECT_EQ(r->VirtualProcessor->Instances.size(), 2u);  // one entry per record
  ASSERT_TRUE(r->DynamicMemoryVM);
  EXPECT_EQ(r->DynamicMemoryVM->Instances.size(), 1u);   // one entry per instance name
}

TEST(PerformanceTest, EveryObjectFailing) {
  // With no objects on the host each of the seven fails, and that is when the call itself returns
  // an error. Every failure logs one ERROR and one WARN, and the closing DEBUG record is not
  // written.
  Bench b(HostFrom("{}"));
  Result<Virtualization> r = b.service->PerformanceSummary();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failed to fetch performance counters");
  EXPECT_EQ(b.log->messages("ERROR").size(), 7u);
  EXPECT_THAT(b.log->messages("WARN"),
              ElementsAre("No data found for Logical Processor", "No data found for Root Virtual Processor",
                          "No data found for Virtual Processor", "No data found for virtual network adapter",
                          "No data found for dynamic memory balancer", "No data found for dynamic memory vm",
                          "No data found for cluster csv file system"));
  EXPECT_TRUE(b.log->messages("DEBUG").empty());
}

TEST(PerformanceTest, OnlyTheClusterFailingStillSucceedsAndItsMemberIsNullInJSON) {
  auto demo = sim::DemoHost();
  ASSERT_TRUE(demo.ok());
  // The demo host's objects, with the cluster object failing to collect.
  std::string pdh = "{";
  // The host is written back to JSON so that a collect status can be added to one object. Values
  // are keyed by instance name, so a repeated name would keep its last value.
  for (const auto& o : (*demo)->pdh_objects()) {
    nlohmann::ordered_json body;
    body["instances"] = o.instances;
    body["counters"] = nlohmann::ordered_json::object();
    for (const auto& c : o.counters) {
      for (const auto& [i, v] : c.values) body["counters"][c.name][i] = v;
    }
    if (o.name == "Cluster CSV File System") body["collectStatus"] = 3221228473u;
    // The text starts as "{", so a size above 1 means an object is already there and a comma is
    // due. Dumping the name through the JSON library quotes and escapes it.
    pdh += (pdh.size() > 1 ? "," : "") + nlohmann::ordered_json(o.name).dump() + ":" + body.dump();
  }
  Bench b(HostFrom(pdh + "}"));
  Result<Virtualization> r = b.service->PerformanceSummary();
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_FALSE(r->ClusterCSVFileSystem);
  EXPECT_TRUE(r->LogicalProcessor && r->DynamicMemoryVM && r->VirtualNetworkAdapter);
  Result<std::string> text = json::Marshal(*r);
  ASSERT_TRUE(text.ok());
  // The closing brace in the pattern pins the cluster as the last key, written as null and not
  // left out.
  EXPECT_THAT(*text, HasSubstr(R"("ClusterCSVFileSystem":null})"));
  EXPECT_THAT(b.log->messages("DEBUG"),
              ElementsAre(HasSubstr("; error error code 3221228473 in fetching counters ")));
  EXPECT_THAT(b.log->messages("WARN"), ElementsAre("No data found for cluster csv file system"));
}

TEST(VirtualizationJSONTest, EveryFieldWrittenNullMembersAndTheZeroTime) {
  Virtualization v;
  EXPECT_EQ(json::Marshal(v).value(),
            R"({"CreateTimeUTC":"0001-01-01T00:00:00Z","EndpointID":"","PartnerID":"","ClientID":"","SiteID":"",)"
            R"("LogicalProcessor":null,"RootVirtualProcessor":null,"VirtualProcessor":null,"VirtualNetworkAdapter":null,)"
            R"("DynamicMemoryBalancer":null,"DynamicMemoryVM":null,"ClusterCSVFileSystem":null})");
  // The empty Instances list here is written as null, not as [].
  v.LogicalProcessor = vz::LogicalProcessor{{1.5, 0}, {}};
  v.DynamicMemoryVM = vz::DynamicMemoryVM{{{"a<b>", {1073741824, 0.001}}}};
  const std::string text = json::Marshal(v).value();
  EXPECT_THAT(text, HasSubstr(R"("LogicalProcessor":{"Metric":{"PercentTotalTime":1.5,"ContextSwitchesPerSec":0},"Instances":null})"));
  EXPECT_THAT(text, HasSubstr(R"("DynamicMemoryVM":{"Instances":[{"Name":"a\u003cb\u003e","Metric":{"PhysicalMemoryBytes":1073741824,"AveragePressure":0.001}}]})"));
  // The first 46 characters end at the E of the next field, enough to fix the time's text form,
  // which differs from the one in JSON.
  EXPECT_EQ(Sprintf("%+v", Virtualization{}).substr(0, 46), "{CreateTimeUTC:0001-01-01 00:00:00 +0000 UTC E");
}

// One window for the seven objects gives the same records and the same lines as sampling
// them one after the other, and waits one second instead of seven.
TEST(PerformanceTest, OneWindowGivesTheSameRecordsAndLinesAsObjectByObject) {
  auto demo = sim::DemoHost();
  ASSERT_TRUE(demo.ok());
  const struct {
    const char* name;
    std::shared_ptr<const sim::Host> host;
    std::size_t waits_before;  // one per object that got past its first sample
  } hosts[] = {
      {"every object failing", HostFrom("{}"), 0},
      {"some failing", HostFrom(R"({
         "Hyper-V Hypervisor Logical Processor": { "instances": ["_Total", "0"],
           "counters": { "% Total Run Time": { "_Total": 1.23456, "0": 2 } },
           "failedCounters": { "Context Switches/sec": 3221228473 } },
         "Hyper-V Dynamic Memory VM": { "instances": ["web01"], "counters": { "Physical Memory": { "web01": 2 } },
           "collectStatus": 3221228473 },
         "Hyper-V Virtual Network Adapter": { "instances": [], "counters": { "Bytes/sec": {} } }
       })"), 2},
      {"none failing (the demo host)", *demo, 7},
  };
  // Each mode gets its own Bench over the same host, so logs, clocks and query counts don't mix.
  for (const auto& [name, host, waits_before] : hosts) {
    SCOPED_TRACE(name);
    Bench before(host, Sampling::kObjectByObject);
    Bench after(host, Sampling::kOneWindow);
    Result<Virtualization> a = before.service->PerformanceSummary();
    Result<Virtualization> b = after.service->PerformanceSummary();
    // Must come before the branch: once both results are known to agree on ok(), testing a alone
    // decides whether values or errors can be read from both.
    ASSERT_EQ(a.ok(), b.ok());
    if (a.ok()) EXPECT_EQ(*a, *b);
    else EXPECT_EQ(a.error().Text(), b.error().Text());
    EXPECT_EQ(before.Lines(), after.Lines());
    // Guards the comparison above, which two empty logs would also pass.
    EXPECT_FALSE(after.Lines().empty());
    EXPECT_EQ(before.clock.Requested().size(), waits_before);
    // The shared window waits once however many objects take part, and not at all if none gets
    // past its first sample: 7 waits become 1, 2 become 1, and 0 stays 0.
    EXPECT_EQ(after.clock.Requested().size(), waits_before > 0 ? 1u : 0u);
    // Queries must be closed on the failing paths too, so this is checked for every host.
    EXPECT_EQ(after.sim.stats().open_queries, 0u);
  }
}

// On a host whose display language is not English PDH knows the summary's English paths
// only through PdhAddEnglishCounterW: the German demo host gives every object, and the same
// record and lines as the English one.
TEST(PerformanceTest, AHostInAnotherDisplayLanguageGivesTheEnglishHostsSummary) {
  const nlohmann::ordered_json demo = sim::DemoHostDocument();
  // Both modes are tried because they sample the counters differently and each has to find the
  // English paths on the German host.
  for (Sampling sampling : {Sampling::kOneWindow, Sampling::kObjectByObject}) {
    Bench english(pdh::testing::HostFromDocument(demo), sampling);
    Bench german(pdh::testing::HostFromDocument(pdh::testing::Germanized(demo)), sampling);
    Result<Virtualization> want = english.service->PerformanceSummary();
    Result<Virtualization> got = german.service->PerformanceSummary();
    ASSERT_TRUE(want.ok()) << want.error().Text();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, *want);
    // Equality alone would also hold if both hosts lacked the same object, so the seven members
    // are checked for presence.
    EXPECT_TRUE(got->LogicalProcessor && got->RootVirtualProcessor && got->VirtualProcessor &&
                got->VirtualNetworkAdapter && got->DynamicMemoryBalancer && got->DynamicMemoryVM &&
                got->ClusterCSVFileSystem);
    EXPECT_THAT(german.log->messages("ERROR"), ::testing::IsEmpty());
    EXPECT_EQ(german.Lines(), english.Lines());
  }
}

}  // namespace
}  // namespace hv::performance
