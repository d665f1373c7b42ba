/*
 * Drives the performance-counter collector against a simulated PDH and a fake clock, and checks
 * what it returns, how it samples and what it leaves open. HostFrom turns JSON into a simulated
 * host, the simulator answers the PDH calls from it, and the tests compare the collector's records
 * with the JSON's numbers. Simulator and clock also keep counts and requested waits, which no
 * record shows. Tests on CollectorTest share the leak check in its teardown; those needing another
 * host build their own simulator. The last two tests cover the UTF-16 text helpers alone.
 */
#include "lib/pdh/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/pdh/text.h"
#include "lib/context/clock.h"
#include "sim/pdh.h"
#include "tests/lib/pdh/pdh_test_util.h"

namespace hv::pdh {
namespace {

using ::testing::ElementsAre;
using testing::HostFrom;

// Each object fails or succeeds in its own way. A counter under "failedCounters" can be added and
// listed, but reading it gives the status stored there. A "collectStatus" makes the collection of
// the whole query fail. "Memory" has no instances, so its value sits under the empty name, and its
// step of 1 makes the value differ from one call to the next (2048.9, then 2049.9).
constexpr std::string_view kFixture = R"({
  "Hyper-V Hypervisor Logical Processor": {
    "instances": ["_Total", "Hv LP 0", "Hv LP 1"],
    "counters": { "% Total Run Time": { "_Total": 12.5, "Hv LP 0": 20, "Hv LP 1": 5 },
                  "Context Switches/sec": { "_Total": 900.75, "Hv LP 0": 500, "Hv LP 1": 400.75 } },
    "failedCounters": { "% Hypervisor Run Time": 3221228473 }
  },
  "Memory": { "instances": [], "counters": { "Available MBytes": { "": 2048.9 } }, "steps": { "Available MBytes": 1 } },
  "Cluster CSV File System": { "instances": ["Volume1"], "counters": { "Read Latency": { "Volume1": 0.5 } },
                               "collectStatus": 3221228473 }
})";

class CollectorTest : public ::testing::Test {
 protected:
  CollectorTest() : sim_(HostFrom(kFixture)), collector_(sim_, clock_) {}

  // Runs after every TEST_F, even one cut short by a failed ASSERT, so a new test on this fixture
  // gets the leak check without asking for it. Tests written with plain TEST have to check their
  // own simulator.
  void TearDown() override {
    // Nothing outlives a call: every query and counter is released.
    EXPECT_EQ(sim_.stats().open_queries, 0u);
    EXPECT_EQ(sim_.stats().open_counters, 0u);
  }

  // Declaration order matters: members are built from top to bottom and destroyed in reverse, so
  // the clock and the simulator exist before the collector that works through them and go away
  // after it.
  context::FakeClock clock_;
  sim::SimPdh sim_;
  PerfWinCollect collector_;
};

// The path names no machine. The machine name in the records comes from the simulated host
// instead.
constexpr const char* kLpTotal = "\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time";

TEST_F(CollectorTest, EmptyListTouchesNothing) {
  QueryResult r = collector_.QueryPerformanceData({});
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.status, kErrorSuccess);
  // No query may be opened and no wait requested for an empty list, so a caller with nothing to
  // ask does not pay the one-second sampling delay.
  EXPECT_EQ(sim_.stats().opened, 0u);
  EXPECT_TRUE(clock_.Requested().empty());
}

TEST_F(CollectorTest, WildcardGivesOneRecordPerInstanceAfterTwoSamplesOneSecondApart) {
  QueryResult r = collector_.QueryPerformanceData({{kLpTotal, kFormatDouble}});
  ASSERT_EQ(r.status, kErrorSuccess);
  ASSERT_EQ(r.records.size(), 3u);
  const PerfData& first = r.records[0];
  // HostFrom names the host HV01, and the record carries that name with two leading backslashes.
  EXPECT_EQ(first.MachineName, "\\\\HV01");
  EXPECT_EQ(first.ObjectName, "Hyper-V Hypervisor Logical Processor");
  EXPECT_EQ(first.CounterName, "% Total Run Time");
  EXPECT_EQ(first.Format, kFormatDouble);
  EXPECT_EQ(first.RetError, 0u);
  std::vector<std::pair<std::string, double>> got;
  // Name and value are compared as pairs, in order, so a value attached to the wrong instance
  // fails even when the set of values is right.
  for (const auto& d : r.records) got.emplace_back(d.InstanceName, d.DoubleValue);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, double>{"_Total", 12.5}, std::pair<std::string, double>{"Hv LP 0", 20},
                               std::pair<std::string, double>{"Hv LP 1", 5}));
  // Rate counters need two samples to give a value, hence two collections with one wait of a
  // second between them. A second wait or a third collection would fail here, though the records
  // would look the same.
  EXPECT_THAT(clock_.Requested(), ElementsAre(std::chrono::seconds(1)));
  EXPECT_EQ(sim_.stats().collections, 2u);
}

TEST_F(CollectorTest, PathTable) {
  struct Case {
    const char* name;
    std::vector<PerfPaths> paths;
    std::vector<std::string> instances;  // of the records, in order
    // Expected RetError of the records, index by index with `instances`, so both lists need the
    // same length in each case.
    std::vector<std::uint32_t> errors;
  };
  // A path that cannot be parsed or added disappears without a record, while one that was added
  // but cannot be read leaves a record with its error. In each case at least one path can be
  // added, which is why the loop expects success as the overall status; a call where none can be
  // added ends in kNoData and belongs in the test for failing calls.
  const Case cases[] = {
      {"a missing object yields nothing, the valid path still counts",
       {{kLpTotal, kFormatDouble}, {"\\No Such Object(*)\\X", kFormatDouble}},
       {"_Total", "Hv LP 0", "Hv LP 1"}, {0, 0, 0}},
      {"a missing counter and an unreadable path yield nothing",
       {{"\\Hyper-V Hypervisor Logical Processor(*)\\Nope", kFormatDouble}, {"no back-slash", kFormatDouble},
        {"\\Memory\\Available MBytes", kFormatDouble}},
       {""}, {0}},
      {"format 0 is added but yields no record", {{kLpTotal, 0}, {"\\Memory\\Available MBytes", kFormatLarge}}, {""}, {0}},
      {"a named instance in other case: PDH's spelling", {{"\\Hyper-V Hypervisor Logical Processor(hv lp 1)\\% Total Run Time", kFormatDouble}},
       {"Hv LP 1"}, {0}},
      {"a wildcard whose read fails: one record with the path's instance",
       {{"\\Hyper-V Hypervisor Logical Processor(*)\\% Hypervisor Run Time", kFormatDouble}}, {"*"}, {3221228473u}},
      {"an instance the object lacks: one failure record",
       {{"\\Hyper-V Hypervisor Logical Processor(Hv LP 9)\\% Total Run Time", kFormatLarge}}, {"Hv LP 9"}, {kCstatusNoInstance}},
  };
  // The cases run on one collector in turn, so each also shows that the one before left it usable.
  // The value of "Memory" steps between calls; that does no harm here because values are compared
  // for failed records only.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryResult r = collector_.QueryPerformanceData(c.paths);
    EXPECT_EQ(r.status, kErrorSuccess);
    std::vector<std::string> instances;
    std::vector<std::uint32_t> errors;
    for (const auto& d : r.records) {
      instances.push_back(d.InstanceName);
      errors.push_back(d.RetError);
      // A failed record must not carry a stale or half-read number: both values stay 0. The object
      // name is fixed because both failing cases ask the same object; a failing case for another
      // object needs this line changed.
      if (d.RetError != 0) {
        EXPECT_EQ(d.DoubleValue, 0);
        EXPECT_EQ(d.LargeValue, 0);
        EXPECT_EQ(d.ObjectName, "Hyper-V Hypervisor Logical Processor");
      }
    }
    EXPECT_EQ(instances, c.instances);
    EXPECT_EQ(errors, c.errors);
  }
}

// The step shows once per call, not once per collection. Each call collects twice, so a value that
// flipped at every collection would be read in the same phase each time and never seem to move.
TEST_F(CollectorTest, LargeFormatAndValuesThatChangeBetweenSamplings) {
  QueryResult first = collector_.QueryPerformanceData({{"\\Memory\\Available MBytes", kFormatLarge}});
  QueryResult second = collector_.QueryPerformanceData({{"\\Memory\\Available MBytes", kFormatDouble}});
  ASSERT_EQ(first.records.size(), 1u);
  ASSERT_EQ(second.records.size(), 1u);
  // The fixture's 2048.9 is cut to 2048 in the large format, not rounded to 2049.
  EXPECT_EQ(first.records[0].LargeValue, 2048);
  // Only the field that the format asks for is filled; the other stays 0.
  EXPECT_EQ(first.records[0].DoubleValue, 0);
  EXPECT_EQ(first.records[0].Format, kFormatLarge);
  EXPECT_EQ(first.records[0].InstanceName, "");
  // The second call sees the base plus the step: 2048.9 + 1 = 2049.9.
  EXPECT_DOUBLE_EQ(second.records[0].DoubleValue, 2049.9);
  QueryResult third = collector_.QueryPerformanceData({{"\\Memory\\Available MBytes", kFormatDouble}});
  ASSERT_EQ(third.records.size(), 1u);
  EXPECT_DOUBLE_EQ(third.records[0].DoubleValue, 2048.9);  // alternating, not drifting
}

TEST_F(CollectorTest, FailuresThatStopTheCallReturnTheStatusAndNoRecords) {
  // Collecting fails for the cluster object, even alongside a good counter.
  QueryResult failed = collector_.QueryPerformanceData(
      {{kLpTotal, kFormatDouble}, {"\\Cluster CSV File System(*)\\Read Latency", kFormatDouble}});
  // The status is the fixture's "collectStatus", passed on unchanged. Collection works on the
  // query as a whole, so the good counter's values are given up too.
  EXPECT_EQ(failed.status, 3221228473u);
  EXPECT_TRUE(failed.records.empty());
  // A query in which no path could be added: PDH_NO_DATA.
  QueryResult none = collector_.QueryPerformanceData({{"\\Nope(*)\\X", kFormatDouble}});
  EXPECT_EQ(none.status, kNoData);
  EXPECT_TRUE(none.records.empty());
}

TEST_F(CollectorTest, AFaultWhileReadingStillClosesTheQuery) {
  // With a count of 1 the first formatted read passes and the second throws, at a point where the
  // query is open. Calls are forwarded to the fixture's simulator, so its counts tell whether the
  // query was closed on the way out.
  testing::FaultingApi faulting(sim_, 1);
  PerfWinCollect collector(faulting, clock_);
  // The exception must reach the caller: the collector releases its handles but does not turn the
  // fault into a status.
  EXPECT_THROW(collector.QueryPerformanceData({{kLpTotal, kFormatDouble}, {kLpTotal, kFormatLarge}}), std::out_of_range);
  // TearDown checks that nothing is left open.
}

TEST(CollectorBuffers, MoreDataRetriesForLongPathsAndManyLongInstanceNames) {
  // 700 instances with 20-character names: more than the first 12,000-byte buffer holds, and
  // more than 48 bytes per item.
  std::string instances, values;
  for (int i = 0; i < 700; ++i) {
    // Starting at 100 keeps the number at three digits up to 799, so all names have the same
    // length and the last one (i = 699) is VP799 with the value 699.
    const std::string name = "web-frontend-vm:VP" + std::to_string(100 + i);
    instances += (i ? ",\"" : "\"") + name + "\"";
    values += (i ? ",\"" : "\"") + name + "\":" + std::to_string(i);
  }
  // A 300-letter object name makes the parsed path long as well. The name is compared in full
  // further down, so a parse that was cut short would show.
  const std::string long_object(300, 'O');
  auto host = HostFrom("{\"Hyper-V Hypervisor Virtual Processor\": {\"instances\": [" + instances +
                       "], \"counters\": {\"% Guest Run Time\": {" + values + "}}}, \"" + long_object +
                       "\": {\"instances\": [], \"counters\": {\"C\": {\"\": 7}}}}");
  sim::SimPdh sim(host);
  context::FakeClock clock;
  PerfWinCollect collector(sim, clock);
  QueryResult r = collector.QueryPerformanceData({{"\\Hyper-V Hypervisor Virtual Processor(*)\\% Guest Run Time", kFormatDouble},
                                                  {"\\" + long_object + "\\C", kFormatDouble}});
  ASSERT_EQ(r.status, kErrorSuccess);
  // Records follow the order of the paths: 700 for the wildcard at indexes 0 to 699, then the
  // single one of the long object at 700.
  ASSERT_EQ(r.records.size(), 701u);
  EXPECT_EQ(r.records[699].InstanceName, "web-frontend-vm:VP799");
  EXPECT_EQ(r.records[699].DoubleValue, 699);
  EXPECT_EQ(r.records[699].RetError, 0u);
  EXPECT_EQ(r.records[700].ObjectName, long_object);
  EXPECT_EQ(r.records[700].DoubleValue, 7);
}

TEST_F(CollectorTest, SetsSampleInOneWindowWithTheSameResultsAsSingleCalls) {
  // One set for each kind of outcome: values, nothing asked, failed collection, no path added, and
  // failed read. "Memory" is left out on purpose, as its value changes from call to call and the
  // two runs could not be compared.
  const std::vector<std::vector<PerfPaths>> sets = {
      {{kLpTotal, kFormatDouble}},
      {},
      {{"\\Cluster CSV File System(*)\\Read Latency", kFormatDouble}},
      {{"\\Nope(*)\\X", kFormatDouble}},
      {{"\\Hyper-V Hypervisor Logical Processor(*)\\% Hypervisor Run Time", kFormatDouble}},
  };
  std::vector<QueryResult> one_by_one;
  for (const auto& s : sets) one_by_one.push_back(collector_.QueryPerformanceData(s));
  // A clock of its own keeps the waits of the single calls out of the list checked at the end.
  context::FakeClock clock;
  PerfWinCollect batched(sim_, clock);
  std::vector<QueryResult> together = batched.QueryPerformanceDataSets(sets);
  ASSERT_EQ(together.size(), sets.size());
  for (std::size_t i = 0; i < sets.size(); ++i) {
    SCOPED_TRACE(i);
    // Results stand at the index of their set, and the failing sets in the middle must not disturb
    // their neighbours.
    EXPECT_EQ(together[i].status, one_by_one[i].status);
    EXPECT_EQ(together[i].records, one_by_one[i].records);
  }
  // All five sets share one wait of a second, instead of a wait for each set.
  EXPECT_THAT(clock.Requested(), ElementsAre(std::chrono::seconds(1)));
}

TEST_F(CollectorTest, CountersAndInstances) {
  auto lp = collector_.GetCountersAndInstances("hyper-v hypervisor logical processor");
  ASSERT_TRUE(lp.ok()) << lp.error().Text();
  // The object is found although its name is given in lower case. A counter whose reads fail is
  // still listed, here after the readable ones.
  EXPECT_THAT(lp->first, ElementsAre("% Total Run Time", "Context Switches/sec", "% Hypervisor Run Time"));
  EXPECT_THAT(lp->second, ElementsAre("_Total", "Hv LP 0", "Hv LP 1"));
  auto memory = collector_.GetCountersAndInstances("Memory");
  ASSERT_TRUE(memory.ok());
  EXPECT_THAT(memory->first, ElementsAre("Available MBytes"));
  // An object without instances gives an empty list, not a list with one empty name.
  EXPECT_TRUE(memory->second.empty());
  auto missing = collector_.GetCountersAndInstances("Nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "Failed to get buffer size 3221228472");
}

// A host whose display language is not English knows the English paths and object names only
// through PdhAddEnglishCounterW and the name table: the collector samples them there as on
// an English host (the records named as the paths write them), and lists an English object
// under its display name.
TEST(CollectorLocalized, EnglishPathsAndObjectsReachAHostInAnotherLanguage) {
  context::FakeClock clock;
  // Only three names are translated. The others keep their English spelling on this host, which is
  // why the listing below mixes both languages.
  sim::SimPdh sim(HostFrom(kFixture, R"({"Hyper-V Hypervisor Logical Processor": "Logischer Prozessor des Hyper-V-Hypervisors",
                                         "% Total Run Time": "% Gesamtlaufzeit", "Memory": "Arbeitsspeicher"})"));
  PerfWinCollect collector(sim, clock);
  QueryResult r = collector.QueryPerformanceData({{kLpTotal, kFormatDouble}, {"\\Memory\\Available MBytes", kFormatLarge}});
  ASSERT_EQ(r.status, kErrorSuccess);
  std::vector<std::string> got;
  // Each record becomes one string, so a single matcher covers names and both values; the value
  // that the format did not ask for prints as 0.
  for (const auto& d : r.records) got.push_back(Sprintf("%s|%s|%s|%v|%v", d.ObjectName, d.CounterName, d.InstanceName, d.DoubleValue, d.LargeValue));
  EXPECT_THAT(got, ElementsAre("Hyper-V Hypervisor Logical Processor|% Total Run Time|_Total|12.5|0",
                               "Hyper-V Hypervisor Logical Processor|% Total Run Time|Hv LP 0|20|0",
                               "Hyper-V Hypervisor Logical Processor|% Total Run Time|Hv LP 1|5|0",
                               "Memory|Available MBytes||0|2048"));

  auto lp = collector.GetCountersAndInstances("Hyper-V Hypervisor Logical Processor");
  ASSERT_TRUE(lp.ok()) << lp.error().Text();
  EXPECT_THAT(lp->first, ElementsAre("% Gesamtlaufzeit", "Context Switches/sec", "% Hypervisor Run Time"));
  EXPECT_THAT(lp->second, ElementsAre("_Total", "Hv LP 0", "Hv LP 1"));
  auto memory = collector.GetCountersAndInstances("memory");
  ASSERT_TRUE(memory.ok()) << memory.error().Text();
  EXPECT_THAT(memory->first, ElementsAre("Available MBytes"));
  // A name the table lacks is asked as given.
  auto missing = collector.GetCountersAndInstances("Nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "Failed to get buffer size 3221228472");
  // This test does not use the fixture, so the check for open queries is made by hand.
  EXPECT_EQ(sim.stats().open_queries, 0u);
}

// A display name longer than the first buffer is asked for again with the length PDH reports.
TEST(CollectorLocalized, ALongDisplayNameIsAskedForAgain) {
  context::FakeClock clock;
  // Derived from the buffer constant, so the name stays too long for the first try if the constant
  // changes.
  const std::string name(kNameBufferLength + 100, 'x');
  sim::SimPdh sim(HostFrom(R"({"Memory": {"instances": [], "counters": {"Available MBytes": {"": 1}}}})",
                           R"({"Memory": ")" + name + R"("})"));
  PerfWinCollect collector(sim, clock);
  auto memory = collector.GetCountersAndInstances("Memory");
  ASSERT_TRUE(memory.ok()) << memory.error().Text();
  EXPECT_THAT(memory->first, ElementsAre("Available MBytes"));
}

TEST(TextTest, ConvertWindowsStringList) {
  struct Case {
    std::u16string units;
    std::vector<std::string> want;
  };
  // Strings with inner zeros are built with an explicit length, because a plain literal would end
  // at its first zero. In the first case the units a, 0, b, 0, 0 give "a" and "b": each zero
  // closes an entry, and text that no zero closes is not returned.
  const Case cases[] = {
      {std::u16string(u"a\0b\0\0", 5), {"a", "b"}},
      {std::u16string(u"\0\0", 2), {""}},
      {u"ab", {}},
      {u"", {}},
      {std::u16string(u"ab\0cd", 5), {"ab"}},                       // no closing zero: "cd" dropped
      {std::u16string(u"a\0\0b\0\0", 6), {"a"}},                    // the walk ends at the double zero
      {std::u16string(u"\xD83D\xDE00\0\0", 4), {"\xEF\xBF\xBD\xEF\xBF\xBD"}},  // units one by one
      {std::u16string(u"\x00E9t\xE9\0\0", 5), {"\xC3\xA9t\xC3\xA9"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConvertWindowsStringList(c.units), c.want);
  }
}

TEST(TextTest, LpOleStrToString) {
  EXPECT_EQ(LpOleStrToString(nullptr), "");
  EXPECT_EQ(LpOleStrToString(u"Hv LP 0"), "Hv LP 0");
  // The pair is joined to one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in
  // UTF-8. The list conversion above gives two replacement characters for the same units.
  EXPECT_EQ(LpOleStrToString(u"\xD83D\xDE00!"), "\xF0\x9F\x98\x80!");  // pair combined
  EXPECT_EQ(LpOleStrToString(u"\xDE00x"), "\xEF\xBF\xBDx");            // broken pair
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("Volume\xC3\xA9 \xF0\x9F\x98\x80")), "Volume\xC3\xA9 \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace hv::pdh
