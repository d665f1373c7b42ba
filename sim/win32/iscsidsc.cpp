/*
 * Turns what a discovery returns into the fixed-layout records of the iSCSI initiator API, inside
 * buffers the caller owns. Both entry points go the same way: check the pointers, query the
 * discovery, work out the space needed, then either report that need or fill the records. Nothing
 * is kept between calls, so a call that fills the buffer queries again and checks the size anew.
 * Each record is zeroed before its fields are set, so whatever is not assigned reads as zero.
 */
#include "sim/win32/iscsidsc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/win32/utf16.h"

namespace hv::sim {
namespace {

using iscsi::dsc::DeviceOnSessionW;
using iscsi::dsc::ScsiLunList;
using iscsi::dsc::TargetMappingW;
using iscsi::dsc::UniqueSessionId;

// GUID_DEVINTERFACE_DISK
constexpr GUID kDiskInterface = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};
constexpr wchar_t kInitiatorName[] = L"ROOT\\ISCSIPRT\\0000_0";
constexpr DWORD kFileDeviceDisk = 0x00000007;  // FILE_DEVICE_DISK

// Copies text into a fixed field, cut to fit, always ending in a null character.
template <std::size_t N>
void Put(WCHAR (&field)[N], std::wstring_view text) {
  // One element stays free for the terminator: with N = 4, "abcdef" becomes "abc". The fill clears
  // the whole tail, so no old buffer content remains.
  const std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, field);
  std::fill(field + n, field + N, L'\0');
}

template <std::size_t N>
void Put(WCHAR (&field)[N], std::string_view utf8) {
  Put(field, std::wstring_view(win32::Widen(utf8)));
}

struct Mapping {
  iscsi::ISCSITargetMapping target;
  std::vector<iscsi::ISCSIDevice> devices;  // of this target on its session
};

// One session that can't be read fails the whole list, so callers never see a partial one.
Result<std::vector<Mapping>> Mappings(iscsi::Discovery& discovery) {
  auto targets = discovery.ActiveTargetMappings();
  HV_RETURN_IF_ERROR(targets);
  std::vector<Mapping> out;
  for (const auto& target : *targets) {
    auto devices = discovery.DevicesForSession(target.SessionID);
    HV_RETURN_IF_ERROR(devices);
    Mapping m{target, {}};
    for (const auto& d : *devices) {
      // Without this filter, mappings that share a session would each count the devices of all its
      // targets.
      if (d.TargetName == target.TargetName) m.devices.push_back(d);
    }
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

ULONG StatusOf(const Error& error) {
  if (error.ok()) return ERROR_SUCCESS;
  // Only a nonzero Win32 code passes through: a zero would read as success, and a number from
  // another domain as an unrelated status.
  if (error.code().domain == OsDomain::kWin32 && error.code().value != 0) return static_cast<ULONG>(error.code().value);
  return ERROR_INVALID_DATA;
}

ULONG ReportTargetMappings(iscsi::Discovery& discovery, PULONG buffer_size, PULONG mapping_count,
                           TargetMappingW* mappings) {
  if (buffer_size == nullptr || mapping_count == nullptr) return ERROR_INVALID_PARAMETER;
  auto found = Mappings(discovery);
  if (!found.ok()) return StatusOf(found.error());
  std::size_t luns = 0;
  for (const Mapping& m : *found) luns += m.devices.size();
  // Two mappings with 3 devices and none need two mapping records plus three LUN records.
  const std::size_t needed = found->size() * sizeof(TargetMappingW) + luns * sizeof(ScsiLunList);
  *mapping_count = static_cast<ULONG>(found->size());
  // This comes before the buffer check so that an empty result succeeds even with a null buffer.
  if (needed == 0) {
    *buffer_size = 0;
    return ERROR_SUCCESS;
  }
  if (mappings == nullptr || *buffer_size < needed) {
    *buffer_size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // The LUN lists follow the mappings; the mapping size keeps them aligned.
  static_assert(sizeof(TargetMappingW) % alignof(ScsiLunList) == 0);
  // This one cursor runs on through all the mappings and is never reset: if the first has 3
  // devices, the second's list starts at entry 3.
  auto* lun = reinterpret_cast<ScsiLunList*>(mappings + found->size());
  for (std::size_t i = 0; i < found->size(); ++i) {
    const Mapping& m = (*found)[i];
    TargetMappingW& out = mappings[i];
    std::memset(&out, 0, sizeof out);
    Put(out.InitiatorName, std::wstring_view(kInitiatorName));
    Put(out.TargetName, m.target.TargetName);
    Put(out.OSDeviceName, std::wstring_view(L"\\\\.\\Scsi2:"));
    out.SessionId = {m.target.SessionID.AdapterUnique, m.target.SessionID.AdapterSpecific};
    out.OSBusNumber = 0;
    out.OSTargetNumber = static_cast<ULONG>(i);
    out.LUNCount = static_cast<ULONG>(m.devices.size());
    out.LUNList = m.devices.empty() ? nullptr : lun;
    for (std::size_t l = 0; l < m.devices.size(); ++l, ++lun) {
      std::memset(lun, 0, sizeof *lun);
      lun->OSLUN = static_cast<ULONG>(l);
      // For example, l = 1 gives 0x0001000000000000.
      lun->TargetLUN = static_cast<ULONGLONG>(l) << 48;  // SCSI LUN format, LUN l in the first level
    }
  }
  *buffer_size = static_cast<ULONG>(needed);
  return ERROR_SUCCESS;
}

ULONG DevicesForSession(iscsi::Discovery& discovery, const UniqueSessionId* session, PULONG device_count,
                        DeviceOnSessionW* devices) {
  if (session == nullptr || device_count == nullptr) return ERROR_INVALID_PARAMETER;
  auto found = discovery.DevicesForSession({session->AdapterUnique, session->AdapterSpecific});
  if (!found.ok()) return StatusOf(found.error());
  const ULONG needed = static_cast<ULONG>(found->size());
  if (needed == 0) {
    *device_count = 0;
    return ERROR_SUCCESS;
  }
  // The count goes in as capacity and comes out as need, both in records; a null buffer asks for
  // the need whatever the count says.
  if (devices == nullptr || *device_count < needed) {
    *device_count = needed;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  for (ULONG i = 0; i < needed; ++i) {
    const iscsi::ISCSIDevice& d = (*found)[i];
    DeviceOnSessionW& out = devices[i];
    std::memset(&out, 0, sizeof out);
    Put(out.InitiatorName, std::wstring_view(kInitiatorName));
    Put(out.TargetName, d.TargetName);
    out.ScsiAddr = {sizeof(iscsi::dsc::ScsiAddress), 2, 0, 0, static_cast<UCHAR>(i)};
    out.DeviceInterfaceType = kDiskInterface;
    Put(out.DeviceInterfaceName, d.Device);
    // Numbering starts at 1, so the first device is PhysicalDrive1; DeviceNumber and
    // DeviceInstance below use the same i + 1 and must stay in step with this name.
    Put(out.LegacyName, std::wstring_view(L"\\\\.\\PhysicalDrive" + std::to_wstring(i + 1)));
    out.DeviceNumber = {kFileDeviceDisk, i + 1, 0};
    out.DeviceInstance = i + 1;
  }
  *device_count = needed;
  return ERROR_SUCCESS;
}

}  // namespace hv::sim
