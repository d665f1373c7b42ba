// PDH on Windows: pdh.dll, loaded from System32 only (LOAD_LIBRARY_SEARCH_SYSTEM32, no other
// search path, no fallback) on the first call that needs it; its entry points are looked up
// once, at that load, and kept for the life of the process.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

#include "lib/pdh/api.h"
#include "lib/pdh/win32/module_api.h"
#include "lib/util/win32/library.h"

namespace hv::pdh {
namespace {

static_assert(sizeof(wchar_t) == sizeof(PdhChar), "PDH texts are UTF-16");

using OpenQueryFn = LONG(WINAPI*)(LPCWSTR, DWORD_PTR, void**);
using CloseQueryFn = LONG(WINAPI*)(void*);
using AddCounterFn = LONG(WINAPI*)(void*, LPCWSTR, DWORD_PTR, void**);
using CollectQueryDataFn = LONG(WINAPI*)(void*);
using RemoveCounterFn = LONG(WINAPI*)(void*);
using GetFormattedCounterArrayFn = LONG(WINAPI*)(void*, DWORD, LPDWORD, LPDWORD, void*);
using ParseCounterPathFn = LONG(WINAPI*)(LPCWSTR, void*, LPDWORD, DWORD);
using EnumObjectItemsFn = LONG(WINAPI*)(LPCWSTR, LPCWSTR, LPCWSTR, LPWSTR, LPDWORD, LPWSTR, LPDWORD, DWORD, DWORD);
using LookupPerfIndexByNameFn = LONG(WINAPI*)(LPCWSTR, LPCWSTR, LPDWORD);
using LookupPerfNameByIndexFn = LONG(WINAPI*)(LPCWSTR, DWORD, LPWSTR, LPDWORD);

Status FromWin32(DWORD error) {
  if (error == 0) return kModuleNotFound;
  return static_cast<Status>((error & 0xFFFF) | 0x80070000u);  // HRESULT_FROM_WIN32
}

const wchar_t* W(const PdhChar* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* W(PdhChar* text) { return reinterpret_cast<wchar_t*>(text); }
void* H(std::uintptr_t handle) { return reinterpret_cast<void*>(handle); }

class DllApi final : public Api {
 public:
  // System32's pdh.dll, loaded on the first call that needs it.
  DllApi() = default;
  // A module already loaded: its entry points are looked up now.
  explicit DllApi(HMODULE module) {
    std::call_once(once_, [&] { Bind(module); });
  }

  Status OpenQuery(const PdhChar* data_source, std::uintptr_t user_data, QueryHandle* query) override {
    if (Status s = Need(open_)) return s;
    void* handle = nullptr;
    const Status s = static_cast<Status>(open_(data_source != nullptr && *data_source != 0 ? W(data_source) : nullptr,
                                               user_data, &handle));
    if (query != nullptr) *query = reinterpret_cast<QueryHandle>(handle);
    return s;
  }
  Status CloseQuery(QueryHandle query) override {
    if (Status s = Need(close_)) return s;
    return static_cast<Status>(close_(H(query)));
  }
  Status AddCounter(QueryHandle query, const PdhChar* path, std::uintptr_t user_data, CounterHandle* counter) override {
    if (Status s = Need(add_)) return s;
    void* handle = nullptr;
    const Status s = static_cast<Status>(add_(H(query), W(path), user_data, &handle));
    if (counter != nullptr) *counter = reinterpret_cast<CounterHandle>(handle);
    return s;
  }
  Status AddEnglishCounter(QueryHandle query, const PdhChar* path, std::uintptr_t user_data,
                           CounterHandle* counter) override {
    if (Status s = Need(add_english_)) return s;
    void* handle = nullptr;
    const Status s = static_cast<Status>(add_english_(H(query), W(path), user_data, &handle));
    if (counter != nullptr) *counter = reinterpret_cast<CounterHandle>(handle);
    return s;
  }
  Status CollectQueryData(QueryHandle query) override {
    if (Status s = Need(collect_)) return s;
    return static_cast<Status>(collect_(H(query)));
  }
  Status RemoveCounter(CounterHandle counter) override {
    if (Status s = Need(remove_)) return s;
    return static_cast<Status>(remove_(H(counter)));
  }
  Status GetFormattedCounterArray(CounterHandle counter, std::uint32_t format, std::uint32_t* buffer_size,
                                  std::uint32_t* item_count, void* buffer) override {
    if (Status s = Need(array_)) return s;
    DWORD size = *buffer_size, count = *item_count;
    const Status s = static_cast<Status>(array_(H(counter), format, &size, &count, buffer));
    *buffer_size = size;
    *item_count = count;
    return s;
  }
  Status ParseCounterPath(const PdhChar* path, void* buffer, std::uint32_t* buffer_size, std::uint32_t flags) override {
    if (Status s = Need(parse_)) return s;
    DWORD size = *buffer_size;
    const Status s = static_cast<Status>(parse_(W(path), buffer, &size, flags));
    *buffer_size = size;
    return s;
  }
  Status EnumObjectItems(const PdhChar* data_source, const PdhChar* machine, const PdhChar* object,
                         PdhChar* counter_list, std::uint32_t* counter_length, PdhChar* instance_list,
                         std::uint32_t* instance_length, std::uint32_t detail_level, std::uint32_t flags) override {
    if (Status s = Need(enum_)) return s;
    DWORD counters = *counter_length, instances = *instance_length;
    const Status s = static_cast<Status>(enum_(W(data_source), W(machine), W(object), W(counter_list), &counters,
                                               W(instance_list), &instances, detail_level, flags));
    *counter_length = counters;
    *instance_length = instances;
    return s;
  }
  Status LookupPerfIndexByName(const PdhChar* machine, const PdhChar* name, std::uint32_t* index) override {
    if (Status s = Need(index_by_name_)) return s;
    DWORD found = 0;
    const Status s = static_cast<Status>(index_by_name_(W(machine), W(name), &found));
    if (index != nullptr) *index = found;
    return s;
  }
  Status LookupPerfNameByIndex(const PdhChar* machine, std::uint32_t index, PdhChar* name,
                               std::uint32_t* length) override {
    if (Status s = Need(name_by_index_)) return s;
    DWORD units = *length;
    const Status s = static_cast<Status>(name_by_index_(W(machine), index, W(name), &units));
    *length = units;
    return s;
  }


 private:
  // Loads pdh.dll and looks its entry points up, once. 0 when `fn` is usable, else the
  // status standing for what is missing.
  template <class Fn>
  Status Need(Fn& fn) {
    std::call_once(once_, [this] { Load(); });
    if (module_ == nullptr) return load_status_;
    return fn != nullptr ? kErrorSuccess : kProcNotFound;
  }

  void Load() {
    Result<win32::UniqueHModule> loaded = win32::LoadSystemLibrary(L"pdh.dll");
    if (!loaded.ok()) {
      load_status_ = FromWin32(static_cast<DWORD>(loaded.error().code().value));
      return;
    }
    Bind(loaded->release());  // kept loaded for the life of the process
  }

  void Bind(HMODULE module) {
    module_ = module;
    open_ = win32::GetProc<OpenQueryFn>(module_, "PdhOpenQueryW");
    close_ = win32::GetProc<CloseQueryFn>(module_, "PdhCloseQuery");
    add_ = win32::GetProc<AddCounterFn>(module_, "PdhAddCounterW");
    collect_ = win32::GetProc<CollectQueryDataFn>(module_, "PdhCollectQueryData");
    remove_ = win32::GetProc<RemoveCounterFn>(module_, "PdhRemoveCounter");
    array_ = win32::GetProc<GetFormattedCounterArrayFn>(module_, "PdhGetFormattedCounterArrayW");
    parse_ = win32::GetProc<ParseCounterPathFn>(module_, "PdhParseCounterPathW");
    enum_ = win32::GetProc<EnumObjectItemsFn>(module_, "PdhEnumObjectItemsW");
    add_english_ = win32::GetProc<AddCounterFn>(module_, "PdhAddEnglishCounterW");
    index_by_name_ = win32::GetProc<LookupPerfIndexByNameFn>(module_, "PdhLookupPerfIndexByNameW");
    name_by_index_ = win32::GetProc<LookupPerfNameByIndexFn>(module_, "PdhLookupPerfNameByIndexW");
    // Wine's own pdh.dll exports some entry points as stubs that end the process when
    // called: they count as missing, so the collector gets a status instead. Any other
    // pdh.dll (Windows', or a replacement in a Wine prefix's System32) is used whole.
    if (win32::IsWineBuiltin(module_)) {
      array_ = nullptr;
      parse_ = nullptr;
    }
  }

  std::once_flag once_;
  HMODULE module_ = nullptr;  // kept loaded for the life of the process
  Status load_status_ = kModuleNotFound;
  OpenQueryFn open_ = nullptr;
  CloseQueryFn close_ = nullptr;
  AddCounterFn add_ = nullptr;
  CollectQueryDataFn collect_ = nullptr;
  RemoveCounterFn remove_ = nullptr;
  GetFormattedCounterArrayFn array_ = nullptr;
  ParseCounterPathFn parse_ = nullptr;
  EnumObjectItemsFn enum_ = nullptr;
  AddCounterFn add_english_ = nullptr;
  LookupPerfIndexByNameFn index_by_name_ = nullptr;
  LookupPerfNameByIndexFn name_by_index_ = nullptr;
};

}  // namespace

Api& PlatformApi() {
  // Never destroyed: broadcast loops may still sample while the process runs its exit
  // handlers, until the loop registry has joined them.
  alignas(DllApi) static unsigned char storage[sizeof(DllApi)];
  static DllApi* api = new (storage) DllApi();
  return *api;
}

std::unique_ptr<Api> BindModule(HMODULE module) {
  if (module == nullptr) return nullptr;
  return std::make_unique<DllApi>(module);
}

}  // namespace hv::pdh
