// The simulated host behind iscsidsc.dll's own entry points, for Windows test prefixes: the
// records ReportActiveIScsiTargetMappingsW and GetDevicesForIScsiSessionW fill, made from a
// discovery over a simulated host (sim/iscsi.h) as the DLL makes them from the initiator's
// sessions. A test prefix puts the DLL that exports them (sim/iscsidsc) in place of the
// system's iscsidsc.dll, so a program's own LoadLibrary -> GetProcAddress -> call path runs
// unchanged.
//
//   mappings         the buffer holds the mappings, then the LUN list of each (one LUN per
//                    device of the mapping's target on its session), each LUNList pointing
//                    into the buffer; its size is in bytes
//   devices          one record per device of the session, its DeviceInterfaceName the
//                    device interface path of the fixture
//   too small        ERROR_INSUFFICIENT_BUFFER, with the bytes (mappings) or records
//                    (devices) needed, and the mapping count
//   a null count     ERROR_INVALID_PARAMETER
//   failing host     the status of the discovery's error (the fixture's "iscsi.error");
//                    ERROR_INVALID_DATA for a failure without one (an unreadable fixture)
//   unknown session  no device
// Names longer than their fields are cut to fit, ending in a null character.
#pragma once

#include <windows.h>

#include "lib/iscsi/discovery.h"
#include "lib/iscsi/win32/iscsidsc_records.h"

namespace hv::sim {

ULONG ReportTargetMappings(iscsi::Discovery& discovery, PULONG buffer_size, PULONG mapping_count,
                           iscsi::dsc::TargetMappingW* mappings);

ULONG DevicesForSession(iscsi::Discovery& discovery, const iscsi::dsc::UniqueSessionId* session, PULONG device_count,
                        iscsi::dsc::DeviceOnSessionW* devices);

// The status that a failure reads as through the DLL's interface.
ULONG StatusOf(const Error& error);

}  // namespace hv::sim
