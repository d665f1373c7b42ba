// The simulated pdh.dll (sim-system32\pdh.dll of the build folder), loaded by path and driven
// through its exports as the plugin's PDH binding drives System32's pdh.dll: each call gives
// what the simulated PDH of the other builds gives in-process over the same host, and the
// collector, the summary and the generic counters read the same values through it.
#define NOGDI  // wingdi.h's ERROR would hide the logger's level of that name
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/clock.h"
#include "lib/json/marshal.h"
#include "lib/pdh/api.h"
#include "lib/pdh/collector.h"
#include "lib/pdh/text.h"
#include "lib/pdh/win32/module_api.h"
#include "lib/util/win32/library.h"
#include "sim/demo_host.h"
#include "sim/host.h"
#include "sim/pdh.h"
#include "src/performance/performance.h"
#include "src/performancecounter/performancecounter.h"
#include "tests/lib/pdh/pdh_test_util.h"
#include "tests/support/programs.h"
#include "tests/support/recording_log.h"

namespace hv::sim {
namespace {

using ::testing::ElementsAre;

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The German demo host, written to a file that HYPERV_SIM_HOST names before the DLL is
// loaded (it reads the host on its first call, as the plugin's process would); the same host
// is parsed here for the in-process simulated PDH the DLL is compared with. Both live as long
// as the suite and every test makes the same calls on both, so their counters have been read
// as often (values change from one read to the next) whichever tests run.
class PdhDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const nlohmann::ordered_json document = pdh::testing::Germanized(DemoHostDocument());
    char dir[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
    fixture_ = std::string(dir) + "hv-pdh-dll-test-" + std::to_string(GetCurrentProcessId()) + ".json";
    std::ofstream(fixture_, std::ios::binary) << document.dump();
    ASSERT_EQ(_putenv_s("HYPERV_SIM_HOST", fixture_.c_str()), 0);
    local_ = new SimPdh(pdh::testing::HostFromDocument(document));
    const std::string path = testing::BuildDir() + "\\sim-system32\\pdh.dll";
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, nullptr) << path << ": error " << GetLastError();
    dll_ = pdh::BindModule(module_).release();
  }
  static void TearDownTestSuite() {
    delete dll_;
    dll_ = nullptr;
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
    delete local_;
    local_ = nullptr;
    _putenv_s("HYPERV_SIM_HOST", "");
    std::remove(fixture_.c_str());
  }

  void SetUp() override { ASSERT_NE(dll_, nullptr); }

  static inline std::string fixture_;
  static inline HMODULE module_ = nullptr;
  static inline pdh::Api* dll_ = nullptr;
  static inline SimPdh* local_ = nullptr;
};

TEST_F(PdhDll, ExportsEveryEntryPointThePluginCallsAndIsNotWinesOwn) {
  for (const char* name : {"PdhOpenQueryW", "PdhCloseQuery", "PdhAddCounterW", "PdhAddEnglishCounterW",
                           "PdhCollectQueryData", "PdhRemoveCounter", "PdhGetFormattedCounterArrayW",
                           "PdhParseCounterPathW", "PdhEnumObjectItemsW", "PdhLookupPerfIndexByNameW",
                           "PdhLookupPerfNameByIndexW"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
  // The binding uses every entry point of a pdh.dll that is not Wine's: the DLL is not, while
  // Wine's own DLLs (kernel32 here) say so in their DOS stub.
  EXPECT_FALSE(win32::IsWineBuiltin(module_));
  EXPECT_FALSE(win32::IsWineBuiltin(GetModuleHandleW(nullptr)));
  EXPECT_EQ(win32::IsWineBuiltin(GetModuleHandleW(L"kernel32.dll")), UnderWine());
}

// One conversation with PDH, the same on the DLL and on the in-process simulated PDH: each
// step's status and output are recorded as text, and the two transcripts must agree.
std::vector<std::string> Conversation(pdh::Api& api) {
  std::vector<std::string> out;
  auto note = [&](const std::string& what, pdh::Status s, const std::string& detail = "") {
    char status[16];
    std::snprintf(status, sizeof status, "0x%08X", static_cast<unsigned>(s));
    out.push_back(what + ": " + status + " " + detail);
  };
  const std::u16string lp_english = u"\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time";
  const std::u16string lp_german = u"\\Logischer Prozessor des Hyper-V-Hypervisors(*)\\% Gesamtlaufzeit";
  const std::u16string memory_german = u"\\Hyper-V-VM mit dynamischem Arbeitsspeicher(web01)\\Physischer Arbeitsspeicher";

  pdh::QueryHandle query = 0;
  note("open with a log file", api.OpenQuery(u"C:\\perf.blg", 0, &query));
  note("open", api.OpenQuery(nullptr, 0, &query), query != 0 ? "query" : "no query");

  // Parsing: the size first, then the record and its texts in the caller's buffer.
  std::uint32_t size = 0;
  note("parse, no buffer", api.ParseCounterPath(lp_english.c_str(), nullptr, &size, 0), std::to_string(size));
  std::vector<std::uint64_t> parse_buffer(size / 8 + 1);
  note("parse", api.ParseCounterPath(lp_english.c_str(), parse_buffer.data(), &size, 0), [&] {
    pdh::CounterPathElements e;
    std::memcpy(&e, parse_buffer.data(), sizeof e);
    return Sprintf("%s|%s|%s|%s|%d|%s", pdh::LpOleStrToString(e.szMachineName), pdh::LpOleStrToString(e.szObjectName),
                   pdh::LpOleStrToString(e.szInstanceName), pdh::LpOleStrToString(e.szParentInstance),
                   e.dwInstanceIndex, pdh::LpOleStrToString(e.szCounterName));
  }());
  size = 480;
  note("parse a path without a counter", api.ParseCounterPath(u"\\Memory", parse_buffer.data(), &size, 0));

  // Adding: display-language paths through PdhAddCounterW, English ones through
  // PdhAddEnglishCounterW; each the other way fails.
  pdh::CounterHandle by_english = 0, by_display = 0, single = 0, failed = 0;
  note("add English path", api.AddCounter(query, lp_english.c_str(), 0, &failed));
  note("add English path in English", api.AddEnglishCounter(query, lp_english.c_str(), 0, &by_english));
  note("add display path in English", api.AddEnglishCounter(query, lp_german.c_str(), 0, &failed));
  note("add display path", api.AddCounter(query, lp_german.c_str(), 0, &by_display));
  note("add one instance", api.AddCounter(query, memory_german.c_str(), 0, &single));
  note("add a missing counter",
       api.AddEnglishCounter(query, u"\\Hyper-V Hypervisor Logical Processor(*)\\Nope", 0, &failed));
  note("add to no query", api.AddEnglishCounter(0x7777, lp_english.c_str(), 0, &failed));

  // Reading: nothing before two samples; the size and count first, then the items.
  std::uint32_t count = 0;
  size = 0;
  note("read before collecting", api.GetFormattedCounterArray(by_english, pdh::kFmtDouble, &size, &count, nullptr));
  note("collect", api.CollectQueryData(query));
  note("collect", api.CollectQueryData(query));
  for (pdh::CounterHandle counter : {by_english, by_display, single}) {
    for (std::uint32_t format : {pdh::kFmtDouble, pdh::kFmtLarge}) {
      size = 0;
      count = 0;
      note("read, no buffer", api.GetFormattedCounterArray(counter, format, &size, &count, nullptr),
           Sprintf("%d bytes %d items", size, count));
      std::vector<std::uint64_t> buffer(size / 8 + 1);
      const pdh::Status s = api.GetFormattedCounterArray(counter, format, &size, &count, buffer.data());
      std::string items;
      for (std::uint32_t i = 0; s == 0 && i < count; ++i) {
        const auto* at = reinterpret_cast<const unsigned char*>(buffer.data()) + i * pdh::kFmtItemSize;
        pdh::FmtCounterValueItemDouble d;
        pdh::FmtCounterValueItemLarge l;
        std::memcpy(&d, at, sizeof d);
        std::memcpy(&l, at, sizeof l);
        items += Sprintf("%s=%v;", pdh::LpOleStrToString(d.szName),
                         format == pdh::kFmtDouble ? Sprintf("%v", d.FmtValue.Value) : Sprintf("%d", l.FmtValue.Value));
      }
      note("read", s, Sprintf("%d bytes %d items %s", size, count, items));
    }
  }
  note("read with both formats",
       api.GetFormattedCounterArray(by_english, pdh::kFmtDouble | pdh::kFmtLarge, &size, &count, nullptr));

  // Listing: by the display name; the English one is unknown.
  for (const std::u16string& object : {std::u16string(u"Logischer Prozessor des Hyper-V-Hypervisors"),
                                       std::u16string(u"Hyper-V Hypervisor Logical Processor"),
                                       std::u16string(u"Arbeitsspeicher")}) {
    std::uint32_t counters = 0, instances = 0;
    note("list, no buffers",
         api.EnumObjectItems(nullptr, nullptr, object.c_str(), nullptr, &counters, nullptr, &instances,
                             pdh::kPerfDetailWizard, 0),
         Sprintf("%d %d", counters, instances));
    std::vector<pdh::PdhChar> counter_list(counters + 1), instance_list(instances + 1);
    const pdh::Status s = api.EnumObjectItems(nullptr, nullptr, object.c_str(), counter_list.data(), &counters,
                                              instances > 0 ? instance_list.data() : nullptr, &instances,
                                              pdh::kPerfDetailWizard, 0);
    std::string listed;
    for (const auto& n : pdh::ConvertWindowsStringList(counter_list)) listed += n + ";";
    listed += "|";
    for (const auto& n : pdh::ConvertWindowsStringList(instance_list)) listed += n + ";";
    note("list", s, listed);
  }

  // The name table.
  for (const std::u16string& name : {std::u16string(u"Hyper-V Dynamic Memory Balancer"),
                                     std::u16string(u"average pressure"), std::u16string(u"Prozessor"),
                                     std::u16string(u"No Such Name")}) {
    std::uint32_t index = 0;
    const pdh::Status s = api.LookupPerfIndexByName(nullptr, name.c_str(), &index);
    note("index of " + pdh::Utf16ToUtf8(name), s, std::to_string(index));
    if (s != 0) continue;
    std::uint32_t length = 0;
    note("name, no buffer", api.LookupPerfNameByIndex(nullptr, index, nullptr, &length), std::to_string(length));
    std::vector<pdh::PdhChar> text(length);
    note("name", api.LookupPerfNameByIndex(nullptr, index, text.data(), &length),
         pdh::LpOleStrToString(text.data()) + " " + std::to_string(length));
  }
  std::uint32_t length = 8;
  pdh::PdhChar text[8];
  note("name of no index", api.LookupPerfNameByIndex(nullptr, 1, text, &length));

  // Handles: removed and closed once.
  note("remove", api.RemoveCounter(by_display));
  note("remove again", api.RemoveCounter(by_display));
  note("close", api.CloseQuery(query));
  note("read a counter of a closed query", api.GetFormattedCounterArray(by_english, pdh::kFmtDouble, &size, &count, nullptr));
  note("close again", api.CloseQuery(query));
  return out;
}

TEST_F(PdhDll, EveryCallAnswersAsTheSimulatedPdhInProcess) {
  const std::vector<std::string> want = Conversation(*local_);
  const std::vector<std::string> got = Conversation(*dll_);
  EXPECT_EQ(got, want);
  // The transcript shows what was checked: the statuses that matter, by name.
  auto status_of = [&](const std::string& step) {
    for (const auto& line : got) {
      if (line.rfind(step + ": ", 0) == 0) return line.substr(step.size() + 2, 10);
    }
    return std::string("missing");
  };
  EXPECT_EQ(status_of("add English path"), "0xC0000BB8");            // PDH_CSTATUS_NO_OBJECT
  EXPECT_EQ(status_of("add English path in English"), "0x00000000");
  EXPECT_EQ(status_of("add display path"), "0x00000000");
  EXPECT_EQ(status_of("read before collecting"), "0xC0000BC6");      // PDH_INVALID_DATA
  EXPECT_EQ(status_of("read, no buffer"), "0x800007D2");             // PDH_MORE_DATA
  EXPECT_EQ(status_of("index of No Such Name"), "0xC0000BD4");       // PDH_STRING_NOT_FOUND
  EXPECT_EQ(status_of("remove again"), "0xC0000BBC");                // PDH_INVALID_HANDLE
  EXPECT_THAT(got, ::testing::Contains(::testing::HasSubstr("read: 0x00000000 ")));
  EXPECT_THAT(got, ::testing::Contains(::testing::HasSubstr("_Total=")));
}

// The collector over the DLL: the summary's English paths, sampled in one window, and the
// objects of the counter file listed by their English names.
TEST_F(PdhDll, TheCollectorReadsThroughTheDllWhatItReadsInProcess) {
  context::FakeClock clock;
  pdh::PerfWinCollect through_dll(*dll_, clock), in_process(*local_, clock);
  const std::vector<pdh::PerfPaths> paths = {
      {"\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time", pdh::kFormatDouble},
      {"\\Hyper-V Hypervisor Logical Processor(*)\\Context Switches/sec", pdh::kFormatLarge},
      {"\\Hyper-V Dynamic Memory VM(*)\\Physical Memory", pdh::kFormatDouble},
      {"\\Cluster CSV File System(Volume1)\\Read Latency", pdh::kFormatDouble},
      {"\\No Such Object(*)\\X", pdh::kFormatDouble},
  };
  pdh::QueryResult got = through_dll.QueryPerformanceData(paths);
  pdh::QueryResult want = in_process.QueryPerformanceData(paths);
  ASSERT_EQ(got.status, 0u);
  EXPECT_EQ(got.records, want.records);
  EXPECT_GT(got.records.size(), 4u);
  for (const std::string object : {"Processor", "Memory", "Hyper-V Dynamic Memory VM", "LogicalDisk", "Nope"}) {
    auto a = through_dll.GetCountersAndInstances(object);
    auto b = in_process.GetCountersAndInstances(object);
    ASSERT_EQ(a.ok(), b.ok()) << object;
    if (a.ok()) {
      EXPECT_EQ(*a, *b) << object;
    } else {
      EXPECT_EQ(a.error().Text(), b.error().Text());
    }
  }
}

TEST_F(PdhDll, TheSummaryAndTheGenericCountersReadThroughTheDll) {
  auto summary = [](pdh::Api& api) {
    auto clock = std::make_shared<context::FakeClock>();
    auto log = std::make_shared<testing::RecordingLog>();
    auto service = performance::NewPerformance(performance::NewPerformanceInfo(
        log, "txn", [&api, clock] { return std::make_shared<pdh::PerfWinCollect>(api, *clock); }));
    return service->PerformanceSummary();
  };
  Result<performance::Virtualization> got = summary(*dll_);
  Result<performance::Virtualization> want = summary(*local_);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  ASSERT_TRUE(want.ok()) << want.error().Text();
  EXPECT_EQ(json::Marshal(*got).value(), json::Marshal(*want).value());
  EXPECT_TRUE(got->LogicalProcessor && got->DynamicMemoryVM && got->ClusterCSVFileSystem);

  auto generic = [](pdh::Api& api) {
    context::FakeClock clock;
    auto service = performancecounter::NewPerformanceCounter(performancecounter::NewPerformanceCounterInfo(
        std::make_shared<testing::RecordingLog>(), "txn", std::make_shared<pdh::PerfWinCollect>(api, clock)));
    performancecounter::PerformanceCounterConfig cfg;
    for (model::Path p : std::vector<model::Path>{{"Processor", "% Processor Time", "*", "float"},
                                                 {"Memory", "Available MBytes", "", "int"},
                                                 {"Hyper-V Dynamic Memory VM", "Physical Memory", "web01", "float"},
                                                 {"LogicalDisk", "% Free Space", "c:", "float"}}) {
      cfg.PerformancePaths.push_back({"perf", p});
    }
    return service->PerformanceCounterSummary(cfg);
  };
  auto got_generic = generic(*dll_);
  auto want_generic = generic(*local_);
  ASSERT_TRUE(got_generic.ok()) << got_generic.error().Text();
  ASSERT_TRUE(want_generic.ok()) << want_generic.error().Text();
  EXPECT_EQ(json::Marshal(*got_generic).value(), json::Marshal(*want_generic).value());
  EXPECT_EQ(got_generic->Objects.size(), 4u);
}

}  // namespace
}  // namespace hv::sim
