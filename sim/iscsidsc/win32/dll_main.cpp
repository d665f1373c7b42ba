// The simulated iscsidsc.dll: a test prefix puts it in the system folder in place of the
// system's (scripts/wine-host.sh), so that the plugin's iSCSI discovery, which loads
// iscsidsc.dll from there, reads the targets and devices of the simulated host named by
// HYPERV_SIM_HOST (the built-in demo host when unset), read on first use without its WMI
// namespaces (the real DLL holds none of the host's WMI data either).
#include <windows.h>

#include "sim/host.h"
#include "sim/iscsi.h"
#include "sim/win32/iscsidsc.h"

namespace {

using hv::iscsi::dsc::DeviceOnSessionW;
using hv::iscsi::dsc::TargetMappingW;
using hv::iscsi::dsc::UniqueSessionId;

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

extern "C" ULONG WINAPI ReportActiveIScsiTargetMappingsW(PULONG buffer_size, PULONG mapping_count,
                                                         TargetMappingW* mappings) {
  auto host = hv::sim::CurrentHostWithoutWmi();
  if (!host.ok()) return hv::sim::StatusOf(host.error());
  return hv::sim::ReportTargetMappings(*hv::sim::NewSimIscsiDiscovery(*host), buffer_size, mapping_count, mappings);
}

extern "C" ULONG WINAPI GetDevicesForIScsiSessionW(UniqueSessionId* session, PULONG device_count,
                                                   DeviceOnSessionW* devices) {
  auto host = hv::sim::CurrentHostWithoutWmi();
  if (!host.ok()) return hv::sim::StatusOf(host.error());
  return hv::sim::DevicesForSession(*hv::sim::NewSimIscsiDiscovery(*host), session, device_count, devices);
}
