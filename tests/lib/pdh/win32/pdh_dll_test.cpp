// pdh.dll itself: loaded from System32, a query opened and closed; a Hyper-V counter that the
// machine cannot serve makes the sampling fail with a status, never a fault. (Wine's own
// pdh.dll lacks the formatted-array entry point; the collector never reaches it when no
// counter was added.) In a test prefix whose System32 holds the simulated pdh.dll, the
// binding reads the simulated host through it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "lib/pdh/api.h"
#include "lib/pdh/collector.h"
#include "lib/context/clock.h"
#include "lib/util/win32/library.h"

namespace hv::pdh {
namespace {

TEST(PdhDll, LoadsFromSystem32AndOpensAQuery) {
  Api& api = PlatformApi();
  EXPECT_EQ(&api, &PlatformApi());  // one binding for the process
  QueryHandle query = 0;
  ASSERT_EQ(api.OpenQuery(nullptr, 0, &query), kErrorSuccess);
  EXPECT_NE(query, 0u);
  std::uint32_t size = kParseBufferSize;
  alignas(8) unsigned char buffer[kParseBufferSize];
  // Any pdh.dll but Wine's own parses the path; Wine's stub counts as a missing entry point.
  // Which one was loaded is told by the module itself, not by running under Wine.
  const bool wine_builtin = win32::IsWineBuiltin(GetModuleHandleW(L"pdh.dll"));
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) {
    EXPECT_FALSE(wine_builtin);
  }
  const Status parsed = api.ParseCounterPath(u"\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time", buffer, &size, 0);
  EXPECT_EQ(parsed != kProcNotFound, !wine_builtin) << std::hex << parsed;
  if (parsed == kErrorSuccess) {
    CounterPathElements e;
    std::memcpy(&e, buffer, sizeof e);
    EXPECT_EQ(std::u16string(e.szObjectName), u"Hyper-V Hypervisor Logical Processor");
    EXPECT_EQ(std::u16string(e.szInstanceName), u"*");
  } else {
    EXPECT_EQ(parsed, kProcNotFound);
  }
  EXPECT_EQ(api.CloseQuery(query), kErrorSuccess);
}

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The pdh.dll the binding loaded (after a first call).
bool LoadedPdhIsWines() {
  PlatformApi().CloseQuery(0);
  return win32::IsWineBuiltin(GetModuleHandleW(L"pdh.dll"));
}

// Wine's own pdh.dll serves no Hyper-V counters. (A Windows host with the Hyper-V role does,
// and so does the simulated pdh.dll of a test prefix.)
TEST(PdhDll, HyperVCountersThatCannotBeAddedGiveAStatus) {
  if (!LoadedPdhIsWines()) GTEST_SKIP() << "this pdh.dll may serve Hyper-V counters";
  context::FakeClock clock;
  PerfWinCollect collector(PlatformApi(), clock);
  QueryResult r = collector.QueryPerformanceData(
      {{"\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time", kFormatDouble}});
  EXPECT_NE(r.status, kErrorSuccess);
  EXPECT_TRUE(r.records.empty());
}

// Under Wine, a pdh.dll in System32 that is not Wine's own is the simulated one of a test
// prefix (sim-system32\pdh.dll, installed with a native override): the binding uses it whole,
// and the collector reads the simulated host's counters through the plugin's own binding.
TEST(PdhDll, ThePdhDllOfATestPrefixIsUsedWhole) {
  if (!UnderWine() || LoadedPdhIsWines()) GTEST_SKIP() << "no simulated pdh.dll in this prefix's System32";
  context::FakeClock clock;
  PerfWinCollect collector(PlatformApi(), clock);
  QueryResult r = collector.QueryPerformanceData(
      {{"\\Hyper-V Hypervisor Logical Processor(*)\\% Total Run Time", kFormatDouble},
       {"\\Hyper-V Hypervisor Logical Processor(_Total)\\Context Switches/sec", kFormatLarge}});
  ASSERT_EQ(r.status, kErrorSuccess);
  ASSERT_GT(r.records.size(), 2u);
  EXPECT_EQ(r.records.front().ObjectName, "Hyper-V Hypervisor Logical Processor");
  EXPECT_EQ(r.records.back().InstanceName, "_Total");
  EXPECT_EQ(r.records.back().Format, kFormatLarge);
  auto items = collector.GetCountersAndInstances("Hyper-V Hypervisor Logical Processor");
  ASSERT_TRUE(items.ok()) << items.error().Text();
  EXPECT_THAT(items->second, ::testing::Contains("_Total"));
}

TEST(PdhDll, ListingAnObjectThatDoesNotExistFails) {
  context::FakeClock clock;
  PerfWinCollect collector(PlatformApi(), clock);
  auto items = collector.GetCountersAndInstances("No Such Performance Object");
  ASSERT_FALSE(items.ok());
  EXPECT_THAT(items.error().Text(), ::testing::StartsWith("Failed to get buffer size "));
}

}  // namespace
}  // namespace hv::pdh
