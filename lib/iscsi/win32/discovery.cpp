// iSCSI discovery through iscsidsc.dll, loaded from System32 only; the entry points are looked
// up once.
#include "lib/iscsi/discovery.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/iscsi/win32/iscsidsc_records.h"
#include "lib/util/win32/library.h"
#include "lib/util/win32/utf16.h"

namespace hv::iscsi {
namespace {

using dsc::DeviceOnSessionW;
using dsc::DevicesForSessionFn;
using dsc::kMaxIscsiNameLen;
using dsc::ReportMappingsFn;
using dsc::TargetMappingW;
using dsc::UniqueSessionId;

std::string Status(ULONG status) {
  char text[32];
  std::snprintf(text, sizeof text, "status %lu", static_cast<unsigned long>(status));
  return text;
}

// Stops at capacity, so a field that fills its whole array without a terminator is not read past
// its end.
std::string Text(const WCHAR* chars, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && chars[n] != L'\0') ++n;
  return win32::Narrow(std::wstring_view(chars, n));
}

// Loads the library at construction and keeps the outcome in its members. Each query passes
// through Missing first, so a failed load surfaces there as an error and a null entry point is not
// called.
class DllDiscovery final : public Discovery {
 public:
  DllDiscovery() {
    auto loaded = win32::LoadSystemLibrary(L"iscsidsc.dll");
    if (!loaded.ok()) {
      load_error_ = static_cast<DWORD>(loaded.error().code().value);
      return;
    }
    library_ = std::move(loaded).value();
    report_ = win32::GetProc<ReportMappingsFn>(library_.get(), "ReportActiveIScsiTargetMappingsW");
    devices_ = win32::GetProc<DevicesForSessionFn>(library_.get(), "GetDevicesForIScsiSessionW");
  }

  Result<std::vector<ISCSITargetMapping>> ActiveTargetMappings() override {
    HV_RETURN_IF_ERROR(Missing(report_ != nullptr, "ReportActiveIScsiTargetMappingsW"));
    // The buffer holds the mappings followed by their LUN lists; its size is in bytes.
    ULONG size = 0, count = 0;
    // With no buffer this call only asks for the size. If it succeeds outright, the loop is
    // skipped and the result is an empty list.
    ULONG status = report_(&size, &count, nullptr);
    std::vector<TargetMappingW> buffer;
    // The set of mappings can grow between two calls, so a buffer that was just large enough may
    // be too small again. After four attempts the last status is returned as the error.
    for (int attempt = 0; status == ERROR_INSUFFICIENT_BUFFER && attempt < 4; ++attempt) {
      // The division rounds down and the added record covers the LUN lists at the end. On 64-bit,
      // two mappings with one LUN each need 2 * 1520 + 2 * 16 = 3072 bytes; 3072 / 1520 + 1 gives
      // 3 records, 4560 bytes. Using whole records also keeps the buffer aligned.
      buffer.assign(size / sizeof(TargetMappingW) + 1, TargetMappingW{});
      size = static_cast<ULONG>(buffer.size() * sizeof(TargetMappingW));
      status = report_(&size, &count, buffer.data());
    }
    if (status != ERROR_SUCCESS) {
      return Error("ReportActiveIScsiTargetMappingsW failed: " + Status(status), OsCode::Win32(status));
    }
    std::vector<ISCSITargetMapping> out;
    // The bound on buffer.size() matters when the sizing call itself succeeded: the buffer is then
    // empty, whatever count says.
    for (ULONG i = 0; i < count && i < buffer.size(); ++i) {
      const TargetMappingW& m = buffer[i];
      out.push_back(
          {Text(m.TargetName, kMaxIscsiNameLen + 1), {m.SessionId.AdapterUnique, m.SessionId.AdapterSpecific}});
    }
    return out;
  }

  Result<std::vector<ISCSIDevice>> DevicesForSession(const ISCSISessionID& session) override {
    HV_RETURN_IF_ERROR(Missing(devices_ != nullptr, "GetDevicesForIScsiSessionW"));
    // The entry point takes a non-const pointer, so it gets a local copy of the session
    // identifier.
    UniqueSessionId id{session.AdapterUnique, session.AdapterSpecific};
    ULONG count = 0;
    ULONG status = devices_(&id, &count, nullptr);
    std::vector<DeviceOnSessionW> buffer;
    for (int attempt = 0; status == ERROR_INSUFFICIENT_BUFFER && attempt < 4; ++attempt) {
      // Unlike the mappings call, this one counts in records, so count is used without conversion.
      buffer.assign(count, DeviceOnSessionW{});
      status = devices_(&id, &count, buffer.data());
    }
    if (status != ERROR_SUCCESS)
      return Error("GetDevicesForIScsiSessionW failed: " + Status(status), OsCode::Win32(status));
    std::vector<ISCSIDevice> out;
    for (ULONG i = 0; i < count && i < buffer.size(); ++i) {
      out.push_back({Text(buffer[i].TargetName, kMaxIscsiNameLen + 1), Text(buffer[i].DeviceInterfaceName, MAX_PATH)});
    }
    return out;
  }

 private:
  // The library is checked first: a failed load leaves both entry points null too, and would
  // otherwise be reported as a missing entry point.
  Error Missing(bool present, const char* entry) const {
    if (!library_)
      return Error("failed to load iscsidsc.dll: error " + std::to_string(load_error_), OsCode::Win32(load_error_));
    if (!present) return Error(std::string("iscsidsc.dll has no entry point ") + entry);
    return Error();
  }

  // Must stay loaded as long as report_ and devices_ can be called, since both point into it.
  win32::UniqueHModule library_;
  DWORD load_error_ = 0;
  ReportMappingsFn report_ = nullptr;
  DevicesForSessionFn devices_ = nullptr;
};

}  // namespace

std::shared_ptr<Discovery> NewPlatformIscsiDiscovery() { return std::make_shared<DllDiscovery>(); }

}  // namespace hv::iscsi
