// Every query text of the plugin's WMI repository, taken from its query table and filled in
// with arguments the way the repository fills them, with the namespace to run it in.
#pragma once

#include <string>
#include <vector>

#include "lib/util/format.h"
#include "src/repositories/wmi_queries.h"
#include "src/repositories/wmi_repo.h"

namespace hv::sim::testing {

struct PluginQuery {
  const char* operation;
  std::string wmi_namespace;
  std::string wql;
};

struct QueryArguments {
  std::string vm_id;
  std::string ip_pattern;        // VM id, two back-slashes, adapter id
  std::string port_pattern;      // VM id, four back-slashes, adapter id
  std::string switch_id;
  std::string mac;
  std::string vlan_key;          // second back-slash part of the port setting's InstanceID
  std::string quoted_port_name;  // "\"<port>\"" (legacy)
  std::string legacy_switch_id;
  std::string escaped_volume;    // CSV volume name with back-slashes doubled
  std::string target_name;
  std::string device_fragment;
  int disk_index = 0;
};

inline constexpr const char* kCurrent = "root\\virtualization\\v2";
inline constexpr const char* kLegacy = "root\\virtualization";

// One query of the table filled with its arguments, run in `ns`.
template <class... A>
PluginQuery Fill(const repositories::WmiQuery& query, const char* label, std::string ns, const A&... args) {
  return PluginQuery{label, std::move(ns), Sprintf(query.format, args...)};
}

// The queries in a fixed order (tests refer to them by index): the repository's table, the
// port and port-setting queries once per namespace, then the integration-service classes.
inline std::vector<PluginQuery> PluginQueries(const QueryArguments& a) {
  namespace wql = repositories::wql;
  const std::string& id = a.vm_id;
  std::vector<PluginQuery> q = {
      Fill(wql::kComputerSystem, "GetMsvmComputerSystem", kCurrent),
      Fill(wql::kComputerSystemForHost, "GetMsvmComputerSystemForHost", kCurrent),
      Fill(wql::kReplicationMode, "GetMsvmComputerSystemReplicationMode", kCurrent, id),
      Fill(wql::kReplicationRelationship, "GetMsvm_ReplicationRelationship", kCurrent, id),
      Fill(wql::kReplicationSettingData, "GetMsvm_ReplicationSettingData", kCurrent, id),
      Fill(wql::kKvpExchangeComponent, "GetMsvmKvpExchangeComponent", kCurrent, id),
      Fill(wql::kVirtualSystemSettingData, "GetMsvmVirtualSystemSettingData", kCurrent, id),
      Fill(wql::kMemorySettingData, "GetMsvmMemorySettingData", kCurrent, id),
      Fill(wql::kProcessorData, "GetMsvmProcessorData", kCurrent, id),
      Fill(wql::kLogicalDisk, "GetMsvmLogicalDisk", kCurrent, id),
      Fill(wql::kStorageAllocationSettingData, "GetMsvmStorageAllocationSettingData", kCurrent, id),
      Fill(wql::kResourceAllocationSettingData, "GetMsvmResourceAllocationSettingData", kLegacy, id),
      Fill(wql::kSyntheticEthernetPort, "GetMsvm_EmulatedEthernetPort (synthetic)", kCurrent, id),
      Fill(wql::kEmulatedEthernetPort, "GetMsvm_EmulatedEthernetPort (emulated)", kCurrent, id),
      Fill(wql::kSyntheticEthernetPort, "GetMsvm_EmulatedEthernetPort (synthetic, legacy)", kLegacy, id),
      Fill(wql::kEmulatedEthernetPort, "GetMsvm_EmulatedEthernetPort (emulated, legacy)", kLegacy, id),
      Fill(wql::kGuestNetworkAdapterConfiguration, "GetMsvm_GuestNetworkAdapterConfiguration", kCurrent, a.ip_pattern),
      Fill(wql::kEthernetPortAllocationSettingData, "GetMsvm_EthernetPortAllocationSettingData", kCurrent,
           a.port_pattern),
      Fill(wql::kVirtualEthernetSwitch, "GetMsvm_VirtualEthernetSwitch", kCurrent, a.switch_id),
      Fill(wql::kNetworkPortSettingData, "GetNetworkPortSettingData", kCurrent, a.mac),
      Fill(wql::kLegacyNetworkPortSettingData, "GetLegacyNetworkPortSettingData", kCurrent, a.mac),
      Fill(wql::kNetworkPortSettingData, "GetNetworkPortSettingData (legacy)", kLegacy, a.mac),
      Fill(wql::kLegacyNetworkPortSettingData, "GetLegacyNetworkPortSettingData (legacy)", kLegacy, a.mac),
      Fill(wql::kVlanV2, "GetVLANv2", kCurrent, a.vlan_key),
      Fill(wql::kVlanV1, "GetVLANv1", kLegacy, a.quoted_port_name),
      Fill(wql::kSwitchPortV1, "GetvSwitchPortV1", kLegacy, a.quoted_port_name),
      Fill(wql::kSwitchV1, "GetvSwitchV1", kLegacy, a.legacy_switch_id),
      Fill(wql::kSnapshot, "GetSnapshot", kCurrent, id),
      Fill(wql::kSnapshotFor2k8, "GetSnapshotFor2k8", kLegacy, id),
      Fill(wql::kSnapshotPath2k8, "GetSnapshotPath2k8", kLegacy, id),
      Fill(wql::kCluster, "GetCluster", std::string(wql::kCluster.primary)),
      Fill(wql::kClusterNode, "GetClusterNode", std::string(wql::kClusterNode.primary)),
      Fill(wql::kClusterResource, "GetClusterResource", std::string(wql::kClusterResource.primary)),
      Fill(wql::kClusterSharedVolume, "GetCSV", std::string(wql::kClusterSharedVolume.primary)),
      Fill(wql::kWin32Volume, "GetWin32Volume", std::string(wql::kWin32Volume.primary), a.escaped_volume),
      Fill(wql::kIscsiTargetStatus, "GetISCSITargetStatus", std::string(wql::kIscsiTargetStatus.primary),
           a.target_name),
      Fill(wql::kIscsiLunDiskDetails, "GetISCSILunDiskDetails", std::string(wql::kIscsiLunDiskDetails.primary),
           a.device_fragment),
      Fill(wql::kIscsiLunDiskPartitions, "GetISCSILunDiskPartitions",
           std::string(wql::kIscsiLunDiskPartitions.primary), a.disk_index),
      Fill(wql::kProcesses, "Processes", std::string(wql::kProcesses.primary)),
  };
  for (const std::string& service_class : repositories::getServiceClasses()) {
    q.push_back(Fill(wql::kIntegrationServices, "GetMsvmIntegrationServices", kCurrent, service_class, id));
  }
  return q;
}

}  // namespace hv::sim::testing
