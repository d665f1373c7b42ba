#define NOGDI  // wingdi.h's ERROR would hide the logger's level of that name (the files of this program share a unit)
#include "sim/win32/iscsidsc.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/util/win32/utf16.h"
#include "tests/support/programs.h"

namespace hv::sim {
namespace {

namespace fs = std::filesystem;
using iscsi::dsc::DeviceOnSessionW;
using iscsi::dsc::DevicesForSessionFn;
using iscsi::dsc::ReportMappingsFn;
using iscsi::dsc::ScsiLunList;
using iscsi::dsc::TargetMappingW;
using iscsi::dsc::UniqueSessionId;

const std::string kLongName = "iqn.2010-01.com.example:" + std::string(250, 'x');

// Three mappings, two on one session (each with its own LUNs), one without devices, one
// name longer than its field.
const char kTargets[] = R"({"iscsi": {"targets": [
  {"targetName": "iqn.1991-05.com.microsoft:san-a", "session": [18446744073709551615, 7],
   "devices": ["\\\\?\\scsi#disk&ven_msft&prod_virtual_hd#1&2afd7d61&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
               "\\\\?\\scsi#disk&ven_msft&prod_virtual_hd#1&2afd7d61&0&000001#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"]},
  {"targetName": "iqn.1991-05.com.microsoft:san-b", "session": [18446744073709551615, 7],
   "devices": ["\\\\?\\scsi#disk&ven_msft&prod_virtual_hd#1&2afd7d61&0&000002#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}"]},
  {"targetName": "LONG", "session": [3, 4]}
]}})";

std::string Text(const WCHAR* chars) { return win32::Narrow(chars); }

// One copy of the built iscsidsc.dll, loaded by path, serving the fixture given: each copy
// has a file name of its own, so it is a module of its own that reads the simulated host
// named by HYPERV_SIM_HOST on its first call.
class SimulatedIscsidsc {
 public:
  SimulatedIscsidsc(const std::string& name, std::string fixture) {
    const fs::path built = fs::path(win32::Widen(testing::BuildDir())) / L"sim-system32" / L"iscsidsc.dll";
    folder_ = fs::temp_directory_path() / (L"hv-iscsidsc-test-" + std::to_wstring(GetCurrentProcessId()));
    fs::create_directories(folder_);
    host_ = folder_ / (win32::Widen(name) + L".json");
    for (std::size_t at = fixture.find("LONG"); at != std::string::npos; at = fixture.find("LONG")) {
      fixture.replace(at, 4, kLongName);
    }
    std::ofstream(host_, std::ios::binary) << fixture;
    dll_ = folder_ / (L"iscsidsc-" + win32::Widen(name) + L".dll");
    std::error_code ec;
    fs::copy_file(built, dll_, fs::copy_options::overwrite_existing, ec);
    EXPECT_FALSE(ec) << win32::Narrow(built.wstring()) << ": " << ec.message();
    _wputenv_s(L"HYPERV_SIM_HOST", host_.wstring().c_str());
    module_ = LoadLibraryW(dll_.wstring().c_str());
    EXPECT_NE(module_, nullptr) << "LoadLibrary " << win32::Narrow(dll_.wstring()) << ": " << GetLastError();
    if (module_ == nullptr) return;
    report = reinterpret_cast<ReportMappingsFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "ReportActiveIScsiTargetMappingsW")));
    devices = reinterpret_cast<DevicesForSessionFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "GetDevicesForIScsiSessionW")));
    EXPECT_NE(report, nullptr);
    EXPECT_NE(devices, nullptr);
  }
  ~SimulatedIscsidsc() {
    if (module_ != nullptr) FreeLibrary(module_);
    _wputenv_s(L"HYPERV_SIM_HOST", L"");
    std::error_code ec;
    fs::remove(dll_, ec);
    fs::remove(host_, ec);
    fs::remove(folder_, ec);  // once empty
  }
  bool ok() const { return report != nullptr && devices != nullptr; }

  ReportMappingsFn report = nullptr;
  DevicesForSessionFn devices = nullptr;

 private:
  fs::path folder_, host_, dll_;
  HMODULE module_ = nullptr;
};

// The sizing dance the plugin does, and the buffer it then reads: the mappings in order,
// their LUN lists after them in the same buffer, names cut to their fields.
TEST(SimulatedIscsidsc, ReportsMappingsWithLunListsInOneBuffer) {
  SimulatedIscsidsc dll("targets", kTargets);
  ASSERT_TRUE(dll.ok());
  const ULONG needed = 3 * sizeof(TargetMappingW) + 3 * sizeof(ScsiLunList);

  ULONG size = 0, count = 0;
  EXPECT_EQ(dll.report(&size, &count, nullptr), static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, needed);
  EXPECT_EQ(count, 3u);

  std::vector<TargetMappingW> buffer(needed / sizeof(TargetMappingW) + 1);
  size = needed - 1;  // one byte short: the last LUN would not fit
  EXPECT_EQ(dll.report(&size, &count, buffer.data()), static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, needed);

  size = needed;
  ASSERT_EQ(dll.report(&size, &count, buffer.data()), static_cast<ULONG>(ERROR_SUCCESS));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(size, needed);
  const TargetMappingW* m = buffer.data();
  EXPECT_EQ(Text(m[0].TargetName), "iqn.1991-05.com.microsoft:san-a");
  EXPECT_EQ(Text(m[1].TargetName), "iqn.1991-05.com.microsoft:san-b");
  EXPECT_EQ(Text(m[2].TargetName), kLongName.substr(0, 223));
  EXPECT_EQ(m[0].SessionId.AdapterUnique, 18446744073709551615ull);
  EXPECT_EQ(m[0].SessionId.AdapterSpecific, 7u);
  EXPECT_EQ(m[2].SessionId.AdapterUnique, 3u);
  EXPECT_EQ(m[2].SessionId.AdapterSpecific, 4u);
  EXPECT_FALSE(Text(m[0].InitiatorName).empty());

  // The LUN lists: right after the mappings, in mapping order, inside the buffer.
  const auto* luns = reinterpret_cast<const ScsiLunList*>(m + 3);
  EXPECT_EQ(m[0].LUNCount, 2u);
  EXPECT_EQ(m[0].LUNList, luns);
  EXPECT_EQ(m[1].LUNCount, 1u);
  EXPECT_EQ(m[1].LUNList, luns + 2);
  EXPECT_EQ(m[2].LUNCount, 0u);
  EXPECT_EQ(m[0].LUNList[1].OSLUN, 1u);
  EXPECT_EQ(m[1].LUNList[0].OSLUN, 0u);

  EXPECT_EQ(dll.report(nullptr, &count, buffer.data()), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(dll.report(&size, nullptr, buffer.data()), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

// The devices of a session: the count to allocate first, then the records; a session of
// two mappings gives the devices of both; a session without devices or unknown gives none.
TEST(SimulatedIscsidsc, ReportsTheDevicesOfOneSession) {
  SimulatedIscsidsc dll("devices", kTargets);
  ASSERT_TRUE(dll.ok());
  UniqueSessionId shared{18446744073709551615ull, 7};

  ULONG count = 0;
  EXPECT_EQ(dll.devices(&shared, &count, nullptr), static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(count, 3u);
  std::vector<DeviceOnSessionW> records(3);
  count = 2;
  EXPECT_EQ(dll.devices(&shared, &count, records.data()), static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(dll.devices(&shared, &count, records.data()), static_cast<ULONG>(ERROR_SUCCESS));
  ASSERT_EQ(count, 3u);
  const char* names[] = {"san-a", "san-a", "san-b"};
  for (ULONG i = 0; i < count; ++i) {
    EXPECT_EQ(Text(records[i].TargetName), std::string("iqn.1991-05.com.microsoft:") + names[i]) << i;
    EXPECT_EQ(Text(records[i].DeviceInterfaceName), "\\\\?\\scsi#disk&ven_msft&prod_virtual_hd#1&2afd7d61&0&00000" +
                                                        std::to_string(i) + "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}")
        << i;
  }

  for (UniqueSessionId none : {UniqueSessionId{3, 4}, UniqueSessionId{7, 18446744073709551615ull}}) {
    count = 5;
    EXPECT_EQ(dll.devices(&none, &count, nullptr), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(count, 0u);
  }
  EXPECT_EQ(dll.devices(nullptr, &count, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}

// A host without targets: nothing to allocate. A failing initiator: its status from both
// entry points, whatever the buffer. An unreadable fixture: a failure, not an empty host.
TEST(SimulatedIscsidsc, EmptyAndFailingHosts) {
  {
    SimulatedIscsidsc dll("empty", R"({"iscsi": {"targets": []}})");
    ASSERT_TRUE(dll.ok());
    ULONG size = 123, count = 9;
    EXPECT_EQ(dll.report(&size, &count, nullptr), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(count, 0u);
  }
  {
    SimulatedIscsidsc dll("failing", R"({"iscsi": {"error": 1460, "targets": [
      {"targetName": "iqn.x", "session": [1, 2], "devices": ["a#b#c#d"]}]}})");
    ASSERT_TRUE(dll.ok());
    ULONG size = 0, count = 0;
    EXPECT_EQ(dll.report(&size, &count, nullptr), 1460u);
    std::vector<TargetMappingW> buffer(4);
    size = static_cast<ULONG>(buffer.size() * sizeof(TargetMappingW));
    EXPECT_EQ(dll.report(&size, &count, buffer.data()), 1460u);
    UniqueSessionId session{1, 2};
    EXPECT_EQ(dll.devices(&session, &count, nullptr), 1460u);
  }
  {
    SimulatedIscsidsc dll("broken", R"({"iscsi": {"targets": 5}})");
    ASSERT_TRUE(dll.ok());
    ULONG size = 0, count = 0;
    const ULONG status = dll.report(&size, &count, nullptr);
    EXPECT_NE(status, static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_NE(status, static_cast<ULONG>(ERROR_INSUFFICIENT_BUFFER));
  }
}

}  // namespace
}  // namespace hv::sim
