// The simulated Performance Data Helper as a Windows DLL: pdh.dll for a Wine test prefix's
// System32 (never for a real Windows machine), serving the simulated host named by
// HYPERV_SIM_HOST (the built-in demo host when unset; a fixture is read without its WMI
// namespaces, which pdh.dll has no use for) to every program of the prefix that loads pdh.dll, so the plugin's own DLL loading, entry-point lookup and buffer handling run
// against it. The entry points the plugin calls are exported under pdh.dll's names, with
// its signatures and calling convention (WINAPI, UTF-16 texts); each passes on to the same
// simulated PDH the Linux build uses (sim/pdh.h). Nothing thrown crosses the DLL boundary:
// running out of memory answers PDH_MEMORY_ALLOCATION_FAILURE, any other fault
// PDH_INVALID_DATA.
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include "lib/pdh/api.h"
#include "sim/host.h"
#include "sim/pdh.h"

namespace {

namespace pdh = hv::pdh;

// The records the simulated PDH writes are pdh.dll's own.
static_assert(sizeof(PDH_COUNTER_PATH_ELEMENTS_W) == sizeof(pdh::CounterPathElements));
static_assert(offsetof(PDH_COUNTER_PATH_ELEMENTS_W, dwInstanceIndex) ==
              offsetof(pdh::CounterPathElements, dwInstanceIndex));
static_assert(offsetof(PDH_COUNTER_PATH_ELEMENTS_W, szCounterName) ==
              offsetof(pdh::CounterPathElements, szCounterName));
static_assert(sizeof(PDH_FMT_COUNTERVALUE_ITEM_W) == pdh::kFmtItemSize);
static_assert(offsetof(PDH_FMT_COUNTERVALUE_ITEM_W, FmtValue) == offsetof(pdh::FmtCounterValueItemDouble, FmtValue));
static_assert(offsetof(PDH_FMT_COUNTERVALUE, doubleValue) == offsetof(pdh::FmtCounterValueDouble, Value));
static_assert(sizeof(wchar_t) == sizeof(pdh::PdhChar));

// One simulated PDH for the process; never destroyed, so that a call made while the process
// ends still finds it.
hv::sim::SimPdh& Pdh() {
  alignas(hv::sim::SimPdh) static unsigned char storage[sizeof(hv::sim::SimPdh)];
  static hv::sim::SimPdh* pdh = new (storage) hv::sim::SimPdh([] { return hv::sim::CurrentHostWithoutWmi(); });
  return *pdh;
}

const pdh::PdhChar* T(LPCWSTR text) { return reinterpret_cast<const pdh::PdhChar*>(text); }
pdh::PdhChar* T(LPWSTR text) { return reinterpret_cast<pdh::PdhChar*>(text); }
std::uintptr_t H(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

template <class F>
PDH_STATUS Guarded(F&& call) noexcept {
  try {
    return static_cast<PDH_STATUS>(call());
  } catch (const std::bad_alloc&) {
    return PDH_MEMORY_ALLOCATION_FAILURE;
  } catch (...) {
    return PDH_INVALID_DATA;
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

PDH_STATUS WINAPI PdhOpenQueryW(LPCWSTR szDataSource, DWORD_PTR dwUserData, PDH_HQUERY* phQuery) {
  if (phQuery == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    pdh::QueryHandle query = 0;
    const pdh::Status s = Pdh().OpenQuery(T(szDataSource), dwUserData, &query);
    if (s == pdh::kErrorSuccess) *phQuery = reinterpret_cast<PDH_HQUERY>(query);
    return s;
  });
}

PDH_STATUS WINAPI PdhCloseQuery(PDH_HQUERY hQuery) {
  return Guarded([&] { return Pdh().CloseQuery(H(hQuery)); });
}

PDH_STATUS WINAPI PdhAddCounterW(PDH_HQUERY hQuery, LPCWSTR szFullCounterPath, DWORD_PTR dwUserData,
                                 PDH_HCOUNTER* phCounter) {
  if (phCounter == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    pdh::CounterHandle counter = 0;
    const pdh::Status s = Pdh().AddCounter(H(hQuery), T(szFullCounterPath), dwUserData, &counter);
    if (s == pdh::kErrorSuccess) *phCounter = reinterpret_cast<PDH_HCOUNTER>(counter);
    return s;
  });
}

PDH_STATUS WINAPI PdhAddEnglishCounterW(PDH_HQUERY hQuery, LPCWSTR szFullCounterPath, DWORD_PTR dwUserData,
                                        PDH_HCOUNTER* phCounter) {
  if (phCounter == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    pdh::CounterHandle counter = 0;
    const pdh::Status s = Pdh().AddEnglishCounter(H(hQuery), T(szFullCounterPath), dwUserData, &counter);
    if (s == pdh::kErrorSuccess) *phCounter = reinterpret_cast<PDH_HCOUNTER>(counter);
    return s;
  });
}

PDH_STATUS WINAPI PdhCollectQueryData(PDH_HQUERY hQuery) {
  return Guarded([&] { return Pdh().CollectQueryData(H(hQuery)); });
}

PDH_STATUS WINAPI PdhRemoveCounter(PDH_HCOUNTER hCounter) {
  return Guarded([&] { return Pdh().RemoveCounter(H(hCounter)); });
}

PDH_STATUS WINAPI PdhGetFormattedCounterArrayW(PDH_HCOUNTER hCounter, DWORD dwFormat, LPDWORD lpdwBufferSize,
                                               LPDWORD lpdwItemCount, PPDH_FMT_COUNTERVALUE_ITEM_W ItemBuffer) {
  if (lpdwBufferSize == nullptr || lpdwItemCount == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    std::uint32_t size = *lpdwBufferSize, count = *lpdwItemCount;
    const pdh::Status s = Pdh().GetFormattedCounterArray(H(hCounter), dwFormat, &size, &count, ItemBuffer);
    *lpdwBufferSize = size;
    *lpdwItemCount = count;
    return s;
  });
}

PDH_STATUS WINAPI PdhParseCounterPathW(LPCWSTR szFullPathBuffer, PPDH_COUNTER_PATH_ELEMENTS_W pCounterPathElements,
                                       LPDWORD pdwBufferSize, DWORD dwFlags) {
  if (pdwBufferSize == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    std::uint32_t size = *pdwBufferSize;
    const pdh::Status s = Pdh().ParseCounterPath(T(szFullPathBuffer), pCounterPathElements, &size, dwFlags);
    *pdwBufferSize = size;
    return s;
  });
}

PDH_STATUS WINAPI PdhEnumObjectItemsW(LPCWSTR szDataSource, LPCWSTR szMachineName, LPCWSTR szObjectName,
                                      LPWSTR mszCounterList, LPDWORD pcchCounterListLength, LPWSTR mszInstanceList,
                                      LPDWORD pcchInstanceListLength, DWORD dwDetailLevel, DWORD dwFlags) {
  if (pcchCounterListLength == nullptr || pcchInstanceListLength == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    std::uint32_t counters = *pcchCounterListLength, instances = *pcchInstanceListLength;
    const pdh::Status s = Pdh().EnumObjectItems(T(szDataSource), T(szMachineName), T(szObjectName),
                                                T(mszCounterList), &counters, T(mszInstanceList), &instances,
                                                dwDetailLevel, dwFlags);
    *pcchCounterListLength = counters;
    *pcchInstanceListLength = instances;
    return s;
  });
}

PDH_STATUS WINAPI PdhLookupPerfIndexByNameW(LPCWSTR szMachineName, LPCWSTR szNameBuffer, LPDWORD pdwIndex) {
  if (pdwIndex == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    std::uint32_t index = 0;
    const pdh::Status s = Pdh().LookupPerfIndexByName(T(szMachineName), T(szNameBuffer), &index);
    if (s == pdh::kErrorSuccess) *pdwIndex = index;
    return s;
  });
}

PDH_STATUS WINAPI PdhLookupPerfNameByIndexW(LPCWSTR szMachineName, DWORD dwNameIndex, LPWSTR szNameBuffer,
                                            LPDWORD pcchNameBufferSize) {
  if (pcchNameBufferSize == nullptr) return PDH_INVALID_ARGUMENT;
  return Guarded([&] {
    std::uint32_t length = *pcchNameBufferSize;
    const pdh::Status s = Pdh().LookupPerfNameByIndex(T(szMachineName), dwNameIndex, T(szNameBuffer), &length);
    *pcchNameBufferSize = length;
    return s;
  });
}
