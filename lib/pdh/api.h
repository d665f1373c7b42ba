// The Performance Data Helper seam: the pdh.dll entry points the counter collector calls,
// with the record layouts pdh.dll fixes. On Windows the binding is pdh.dll itself (loaded
// from System32 on first use, every entry point looked up once); elsewhere it is the
// simulated host's PDH (sim/pdh.h).
//
//   pdh::Api& api = pdh::PlatformApi();
//   pdh::QueryHandle q = 0;
//   if (pdh::Status s = api.OpenQuery(nullptr, 0, &q); s != pdh::kErrorSuccess) ...
//
// Texts are UTF-16 (PdhChar is char16_t; on Windows it is passed on as wchar_t). Every call
// answers the PDH status unchanged. A pdh.dll that cannot be loaded, or an entry point it
// lacks, makes each call that needs it answer the HRESULT form of the loader's error
// (kModuleNotFound, kProcNotFound, ...), so callers see one more failed status and never a
// fault.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hv::pdh {

using Status = std::uint32_t;
using PdhChar = char16_t;
using QueryHandle = std::uintptr_t;    // PDH_HQUERY; 0 = none
using CounterHandle = std::uintptr_t;  // PDH_HCOUNTER; 0 = none

inline constexpr Status kErrorSuccess = 0;
inline constexpr Status kMoreData = 0x800007D2;             // PDH_MORE_DATA
inline constexpr Status kNoData = 0x800007D5;               // PDH_NO_DATA
inline constexpr Status kCstatusNoInstance = 0x800007D1;    // PDH_CSTATUS_NO_INSTANCE
inline constexpr Status kCstatusNoObject = 0xC0000BB8;      // PDH_CSTATUS_NO_OBJECT
inline constexpr Status kCstatusNoCounter = 0xC0000BB9;     // PDH_CSTATUS_NO_COUNTER
inline constexpr Status kCstatusBadCountername = 0xC0000BC0;  // PDH_CSTATUS_BAD_COUNTERNAME
inline constexpr Status kInvalidArgument = 0xC0000BBD;      // PDH_INVALID_ARGUMENT
inline constexpr Status kInvalidHandle = 0xC0000BBC;        // PDH_INVALID_HANDLE
inline constexpr Status kInvalidData = 0xC0000BC6;          // PDH_INVALID_DATA
inline constexpr Status kStringNotFound = 0xC0000BD4;       // PDH_STRING_NOT_FOUND
inline constexpr Status kModuleNotFound = 0x8007007E;       // HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)
inline constexpr Status kProcNotFound = 0x8007007F;         // HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)

inline constexpr std::uint32_t kFmtDouble = 0x00000200;  // PDH_FMT_DOUBLE (512)
inline constexpr std::uint32_t kFmtLarge = 0x00000400;   // PDH_FMT_LARGE (1024)
inline constexpr std::uint32_t kPerfDetailWizard = 400;  // PERF_DETAIL_WIZARD

// PDH_COUNTER_PATH_ELEMENTS_W. PdhParseCounterPathW writes it at the start of the caller's
// buffer and the texts behind it: the pointers point into that buffer.
struct CounterPathElements {
  PdhChar* szMachineName;
  PdhChar* szObjectName;
  PdhChar* szInstanceName;
  PdhChar* szParentInstance;
  std::uint32_t dwInstanceIndex;
  PdhChar* szCounterName;
};

// PDH_FMT_COUNTERVALUE in its double and 64-bit integer forms.
struct alignas(8) FmtCounterValueDouble {
  std::uint32_t CStatus;
  double Value;
};
struct alignas(8) FmtCounterValueLarge {
  std::uint32_t CStatus;
  std::int64_t Value;
};
// PDH_FMT_COUNTERVALUE_ITEM_W: the instance name (inside the same buffer), then the value.
// 24 bytes on 32-bit and 64-bit Windows alike.
struct alignas(8) FmtCounterValueItemDouble {
  PdhChar* szName;
  FmtCounterValueDouble FmtValue;
};
struct alignas(8) FmtCounterValueItemLarge {
  PdhChar* szName;
  FmtCounterValueLarge FmtValue;
};
inline constexpr std::size_t kFmtItemSize = 24;
static_assert(sizeof(FmtCounterValueItemDouble) == kFmtItemSize);
static_assert(sizeof(FmtCounterValueItemLarge) == kFmtItemSize);
static_assert(offsetof(FmtCounterValueItemDouble, FmtValue) == 8);
static_assert(offsetof(FmtCounterValueDouble, Value) == 8);
static_assert(offsetof(FmtCounterValueLarge, Value) == 8);

// The entry points, with pdh.dll's arguments and results (sizes in bytes, except the
// lengths of PdhEnumObjectItemsW, which count UTF-16 units).
class Api {
 public:
  virtual ~Api() = default;
  // PdhOpenQueryW.
  virtual Status OpenQuery(const PdhChar* data_source, std::uintptr_t user_data, QueryHandle* query) = 0;
  // PdhCloseQuery: also removes the counters still in the query.
  virtual Status CloseQuery(QueryHandle query) = 0;
  // PdhAddCounterW: the path in the host's display language.
  virtual Status AddCounter(QueryHandle query, const PdhChar* path, std::uintptr_t user_data,
                            CounterHandle* counter) = 0;
  // PdhAddEnglishCounterW: the path in English, whatever the host's display language.
  virtual Status AddEnglishCounter(QueryHandle query, const PdhChar* path, std::uintptr_t user_data,
                                   CounterHandle* counter) = 0;
  // PdhCollectQueryData.
  virtual Status CollectQueryData(QueryHandle query) = 0;
  // PdhRemoveCounter.
  virtual Status RemoveCounter(CounterHandle counter) = 0;
  // PdhGetFormattedCounterArrayW: items of FmtCounterValueItemDouble / ...Large (by format)
  // followed by their names. PDH_MORE_DATA reports the byte size and item count needed.
  virtual Status GetFormattedCounterArray(CounterHandle counter, std::uint32_t format, std::uint32_t* buffer_size,
                                          std::uint32_t* item_count, void* buffer) = 0;
  // PdhParseCounterPathW. PDH_MORE_DATA reports the byte size needed.
  virtual Status ParseCounterPath(const PdhChar* path, void* buffer, std::uint32_t* buffer_size,
                                  std::uint32_t flags) = 0;
  // PdhEnumObjectItemsW: the object by its display-language name; counter and instance
  // names as multi-strings. PDH_MORE_DATA reports the lengths needed.
  virtual Status EnumObjectItems(const PdhChar* data_source, const PdhChar* machine, const PdhChar* object,
                                 PdhChar* counter_list, std::uint32_t* counter_length, PdhChar* instance_list,
                                 std::uint32_t* instance_length, std::uint32_t detail_level,
                                 std::uint32_t flags) = 0;
  // PdhLookupPerfIndexByNameW: the index of an object or counter named in English (the
  // registry's name table). PDH_STRING_NOT_FOUND for a name it lacks.
  virtual Status LookupPerfIndexByName(const PdhChar* machine, const PdhChar* name, std::uint32_t* index) = 0;
  // PdhLookupPerfNameByIndexW: the display-language name of an index. The length counts
  // UTF-16 units with the terminating zero; PDH_MORE_DATA reports the length needed.
  virtual Status LookupPerfNameByIndex(const PdhChar* machine, std::uint32_t index, PdhChar* name,
                                       std::uint32_t* length) = 0;
};

// The platform's PDH, made on first use and kept for the life of the process: pdh.dll on
// Windows (loaded on the first call that needs it), the simulated host's PDH elsewhere.
Api& PlatformApi();

}  // namespace hv::pdh
