// The records and entry points of iscsidsc.dll that the iSCSI discovery reads, laid out as
// iscsidsc.h of the Windows SDK declares them (declared here so that the layout does not
// depend on the toolchain's copy of the header, which lacks some of them). The plugin's
// discovery and the simulated iscsidsc.dll of the test prefixes share this one declaration.
#pragma once

#include <windows.h>

#include <cstddef>

namespace hv::iscsi::dsc {

constexpr int kMaxHbaNameLen = 256;    // MAX_ISCSI_HBANAME_LEN
constexpr int kMaxIscsiNameLen = 223;  // MAX_ISCSI_NAME_LEN

// ISCSI_UNIQUE_SESSION_ID
struct UniqueSessionId {
  ULONGLONG AdapterUnique;
  ULONGLONG AdapterSpecific;
};

// SCSI_LUN_LIST: one entry of a mapping's LUN list.
struct ScsiLunList {
  ULONG OSLUN;
  ULONGLONG TargetLUN;
};

// ISCSI_TARGET_MAPPINGW. ReportActiveIScsiTargetMappingsW fills a buffer with the mappings
// followed by their LUN lists, each LUNList pointing into the same buffer.
struct TargetMappingW {
  WCHAR InitiatorName[kMaxHbaNameLen];
  WCHAR TargetName[kMaxIscsiNameLen + 1];
  WCHAR OSDeviceName[MAX_PATH];
  UniqueSessionId SessionId;
  ULONG OSBusNumber;
  ULONG OSTargetNumber;
  ULONG LUNCount;
  ScsiLunList* LUNList;
};

// SCSI_ADDRESS (ntddscsi.h)
struct ScsiAddress {
  ULONG Length;
  UCHAR PortNumber;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
};

// STORAGE_DEVICE_NUMBER (winioctl.h)
struct StorageDeviceNumber {
  DWORD DeviceType;
  DWORD DeviceNumber;
  DWORD PartitionNumber;
};

// ISCSI_DEVICE_ON_SESSIONW
struct DeviceOnSessionW {
  WCHAR InitiatorName[kMaxHbaNameLen];
  WCHAR TargetName[kMaxIscsiNameLen + 1];
  ScsiAddress ScsiAddr;
  GUID DeviceInterfaceType;
  WCHAR DeviceInterfaceName[MAX_PATH];
  WCHAR LegacyName[MAX_PATH];
  StorageDeviceNumber DeviceNumber;
  DWORD DeviceInstance;
};

// ISDSC_STATUS ReportActiveIScsiTargetMappingsW(PULONG BufferSize, PULONG MappingCount,
//                                               PISCSI_TARGET_MAPPINGW Mappings):
// BufferSize in bytes; a buffer too small (or none) gives ERROR_INSUFFICIENT_BUFFER with
// the size needed in *BufferSize.
using ReportMappingsFn = ULONG(WINAPI*)(PULONG buffer_size, PULONG mapping_count, TargetMappingW* mappings);
// ISDSC_STATUS GetDevicesForIScsiSessionW(PISCSI_UNIQUE_SESSION_ID UniqueSessionId,
//                                         ULONG* DeviceCount, PISCSI_DEVICE_ON_SESSIONW Devices):
// DeviceCount in records; too few (or none) gives ERROR_INSUFFICIENT_BUFFER with the count
// needed in *DeviceCount.
using DevicesForSessionFn = ULONG(WINAPI*)(UniqueSessionId* session, PULONG device_count, DeviceOnSessionW* devices);

// The layout of the SDK's records on both bitnesses.
static_assert(sizeof(ScsiLunList) == 16);
static_assert(offsetof(TargetMappingW, SessionId) == 1480);
static_assert(offsetof(TargetMappingW, LUNCount) == 1504);
static_assert(sizeof(TargetMappingW) == (sizeof(void*) == 8 ? 1520 : 1512));
static_assert(alignof(TargetMappingW) == 8);
static_assert(offsetof(DeviceOnSessionW, ScsiAddr) == 960);
static_assert(offsetof(DeviceOnSessionW, DeviceInterfaceName) == 984);
static_assert(offsetof(DeviceOnSessionW, DeviceNumber) == 2024);
static_assert(sizeof(DeviceOnSessionW) == 2040);

}  // namespace hv::iscsi::dsc
