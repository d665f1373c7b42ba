// Every query text the plugin's WMI repository runs, with its primary namespace, filled in
// with arguments the way the repository fills them (%s / %d inserted as they are, %% -> %).
#pragma once

#include <string>
#include <vector>

#include "lib/util/format.h"

namespace hv::sim::testing {

// One query ready to run. The two strings own their text, while operation is a bare pointer, so it
// must point at something that outlives the entry; the table uses string literals. The label is
// for telling entries apart by eye and is not a unique key, since the integration service entries
// share one.
struct PluginQuery {
  const char* operation;
  std::string wmi_namespace;
  std::string wql;
};

// Values for the placeholders. They go into the query text unchanged, so whoever fills this in
// must already have done the back-slash doubling and quoting that a field calls for.
struct QueryArguments {
  std::string vm_id;
  // WQL treats a back-slash in a string as an escape, so two stand for one. VM id A and adapter id
  // B give A\\B here, which matches the stored text A\B.
  std::string ip_pattern;        // VM id, two back-slashes, adapter id
  // Parent holds an object path in which the back-slash of the InstanceID is itself doubled.
  // Matching those two takes four here: A\\\\B matches A\\B.
  std::string port_pattern;      // VM id, four back-slashes, adapter id
  std::string switch_id;
  // Compared with = and not Like, so it has to be the whole address in the form the Address
  // property holds.
  std::string mac;
  std::string vlan_key;          // second back-slash part of the port setting's InstanceID
  // The quotes belong to the value because the two legacy port queries write a bare %s after the
  // equals sign. Port P must arrive as "P", giving Name="P"; without its quotes the query would
  // not be valid WQL.
  std::string quoted_port_name;  // "\"<port>\"" (legacy)
  std::string legacy_switch_id;
  // Same escape rule as in ip_pattern: a volume name starting \\?\Volume is passed as
  // \\\\?\\Volume.
  std::string escaped_volume;    // CSV volume name with back-slashes doubled
  std::string target_name;
  // Lands inside a Like pattern, where an underscore matches any single character and a percent
  // sign any run of characters.
  std::string device_fragment;
  int disk_index = 0;
};

// The C++ escapes leave single back-slashes in the namespace. The CIMV2 and WMI entries below use
// a forward slash instead, so code that looks at wmi_namespace meets both separators.
inline constexpr const char* kCurrent = "root\\virtualization\\v2";
// Some adapter and port setting queries appear under both namespaces with identical text. There
// only the namespace, and the label's legacy suffix, tell the entries apart.
inline constexpr const char* kLegacy = "root\\virtualization";

inline std::vector<PluginQuery> PluginQueries(const QueryArguments& a) {
  const std::string& id = a.vm_id;
  // In the Sprintf entries '%%%s%%' is a literal percent sign, the value and another percent sign:
  // id 42 becomes '%42%', a contains match. Entries given as plain literals skip Sprintf, so a
  // percent sign in them would not be doubled. Uneven spacing and letter case, as in
  // "ElementName,StatusDescriptions" or "where" beside "WHERE", are part of the text being
  // reproduced; tidying them would make an entry differ from the query the plugin runs.
  std::vector<PluginQuery> q = {
      {"GetMsvmComputerSystem", kCurrent,
       "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'"},
      {"GetMsvmComputerSystemForHost", kCurrent,
       "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem WHERE Caption = 'Hosting Computer System'"},
      {"GetMsvmComputerSystemReplicationMode", kCurrent,
       Sprintf("SELECT ReplicationMode FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine' AND Name='%s'", id)},
      {"GetMsvm_ReplicationRelationship", kCurrent,
       Sprintf("SELECT ElementName, InstanceId, ReplicationState, ReplicationHealth, LastReplicationTime FROM Msvm_ReplicationRelationship where InstanceID like '%%%s%%'", id)},
      {"GetMsvm_ReplicationSettingData", kCurrent,
       Sprintf("SELECT ElementName, ReplicationInterval, PrimaryHostSystem, RecoveryHostSystem, RecoveryServerPortNumber, AuthenticationType FROM Msvm_ReplicationSettingData Where InstanceID like '%%%s%%'", id)},
      {"GetMsvmKvpExchangeComponent", kCurrent,
       Sprintf("SELECT GuestIntrinsicExchangeItems,GuestExchangeItems FROM Msvm_KvpExchangeComponent WHERE SystemName = '%s'", id)},
      {"GetMsvmVirtualSystemSettingData", kCurrent,
       Sprintf("SELECT VirtualSystemSubType FROM Msvm_VirtualSystemSettingData where VirtualSystemType = 'Microsoft:Hyper-V:System:Realized' and VirtualSystemIdentifier= '%s'", id)},
      {"GetMsvmMemorySettingData", kCurrent,
       Sprintf("SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity FROM Msvm_MemorySettingData where Caption='Memory' and InstanceID like '%%%s%%'", id)},
      {"GetMsvmProcessorData", kCurrent,
       Sprintf("SELECT SystemName FROM Msvm_Processor where ElementName='Processor' and SystemName = '%s'", id)},
      {"GetMsvmLogicalDisk", kCurrent,
       Sprintf("SELECT BlockSize,NumberOfBlocks FROM Msvm_LogicalDisk where Caption='Hard Disk Image' and SystemName='%s'", id)},
      {"GetMsvmStorageAllocationSettingData", kCurrent,
       Sprintf("SELECT HostResource from Msvm_StorageAllocationSettingData where ElementName = 'Hard Disk Image' and InstanceID like '%%%s%%'", id)},
      {"GetMsvmResourceAllocationSettingData", kLegacy,
       Sprintf("SELECT Connection from Msvm_ResourceAllocationSettingData where ElementName = 'Hard Disk Image' and InstanceID like '%%%s%%'", id)},
      {"GetMsvm_EmulatedEthernetPort (synthetic)", kCurrent,
       Sprintf("SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort WHERE SystemName = '%s'", id)},
      {"GetMsvm_EmulatedEthernetPort (emulated)", kCurrent,
       Sprintf("SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_EmulatedEthernetPort WHERE SystemName = '%s'", id)},
      {"GetMsvm_EmulatedEthernetPort (synthetic, legacy)", kLegacy,
       Sprintf("SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort WHERE SystemName = '%s'", id)},
      {"GetMsvm_EmulatedEthernetPort (emulated, legacy)", kLegacy,
       Sprintf("SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_EmulatedEthernetPort WHERE SystemName = '%s'", id)},
      {"GetMsvm_GuestNetworkAdapterConfiguration", kCurrent,
       Sprintf("SELECT IPAddresses FROM Msvm_GuestNetworkAdapterConfiguration where InstanceID Like '%%%s%%'", a.ip_pattern)},
      {"GetMsvm_EthernetPortAllocationSettingData", kCurrent,
       Sprintf("SELECT ElementName, Parent, HostResource from Msvm_EthernetPortAllocationSettingData where Parent Like '%%%s%%'", a.port_pattern)},
      {"GetMsvm_VirtualEthernetSwitch", kCurrent,
       Sprintf("SELECT Name, ElementName, Status from Msvm_VirtualEthernetSwitch where Name = '%s'", a.switch_id)},
      {"GetNetworkPortSettingData", kCurrent,
       Sprintf("SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData where Address='%s'", a.mac)},
      {"GetLegacyNetworkPortSettingData", kCurrent,
       Sprintf("SELECT Address, InstanceID, Connection from Msvm_EmulatedEthernetPortSettingData where Address='%s'", a.mac)},
      {"GetNetworkPortSettingData (legacy)", kLegacy,
       Sprintf("SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData where Address='%s'", a.mac)},
      {"GetLegacyNetworkPortSettingData (legacy)", kLegacy,
       Sprintf("SELECT Address, InstanceID, Connection from Msvm_EmulatedEthernetPortSettingData where Address='%s'", a.mac)},
      {"GetVLANv2", kCurrent,
       Sprintf("SELECT AccessVlanId FROM Msvm_EthernetSwitchPortVlanSettingData where InstanceID LIKE '%%%s%%'", a.vlan_key)},
      {"GetVLANv1", kLegacy, Sprintf("SELECT AccessVLAN FROM Msvm_VLANEndpointSettingData where ElementName=%s", a.quoted_port_name)},
      {"GetvSwitchPortV1", kLegacy, Sprintf("SELECT Name, SystemName from Msvm_SwitchPort where Name=%s", a.quoted_port_name)},
      {"GetvSwitchV1", kLegacy, Sprintf("SELECT ElementName from Msvm_VirtualSwitch where Name='%s'", a.legacy_switch_id)},
      {"GetSnapshot", kCurrent,
       Sprintf("SELECT VirtualSystemIdentifier,ElementName,ConfigurationDataRoot,ConfigurationFile,CreationTime,Parent,ConfigurationID,Description FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier= '%s' and Description = 'Checkpoint settings for the virtual machine.'", id)},
      {"GetSnapshotFor2k8", kLegacy,
       Sprintf("SELECT SystemName,ElementName,InstanceID,CreationTime,Parent,Description FROM Msvm_VirtualSystemSettingData WHERE SystemName= '%s' and Description = 'Snapshot settings for the virtual machine.'", id)},
      {"GetSnapshotPath2k8", kLegacy,
       Sprintf("SELECT SystemName,SnapshotDataRoot FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = '%s'", id)},
      {"GetCluster", "root\\MSCluster", "SELECT Name,QuorumType FROM MSCluster_Cluster"},
      {"GetClusterNode", "root\\MSCluster", "SELECT Name, State FROM MSCluster_Node"},
      {"GetClusterResource", "root\\MSCluster",
       "SELECT Name, State FROM MSCluster_Resource where Type='Network Name' OR Type='IP Address'"},
      {"GetCSV", "root\\MSCluster", "SELECT Name, VolumeName FROM MSCluster_ClusterSharedVolume"},
      {"GetWin32Volume", "root/CIMV2",
       Sprintf("SELECT Label, Capacity, FreeSpace FROM Win32_Volume WHERE DeviceId Like '%%%s%%'", a.escaped_volume)},
      {"GetISCSITargetStatus", "root/WMI",
       Sprintf("SELECT InstanceName FROM MSiSCSI_ConnectionStatistics where Instancename Like '%%%s%%'", a.target_name)},
      {"GetISCSILunDiskDetails", "root/CIMV2",
       Sprintf("SELECT Model,Index FROM Win32_DiskDrive where PNPDeviceID Like '%%%s%%'", a.device_fragment)},
      {"GetISCSILunDiskPartitions", "root/CIMV2",
       Sprintf("SELECT Name, Size, Type FROM Win32_DiskPartition where DiskIndex = '%d' AND NOT Type Like '%%Unknown%%'", a.disk_index)},
      {"Processes", "", "SELECT * FROM Win32_Process"},
  };
  // Class names for the FROM clause, one per integration service. These are the setting data
  // classes; the key-value entry above reads Msvm_KvpExchangeComponent itself, which is a
  // different class.
  const char* services[] = {"Msvm_HeartbeatComponentSettingData", "Msvm_KvpExchangeComponentSettingData",
                            "Msvm_ShutdownComponentSettingData", "Msvm_TimeSyncComponentSettingData",
                            "Msvm_VssComponentSettingData", "Msvm_GuestServiceInterfaceComponentSettingData"};
  for (const char* s : services) {
    // The class comes first and the VM id second. Both are strings, so swapping them would still
    // compile and yield a broken query. For the first class and id 42 the text ends "FROM
    // Msvm_HeartbeatComponentSettingData where InstanceID Like '%42%'".
    q.push_back({"GetMsvmIntegrationServices", kCurrent, Sprintf("SELECT * FROM %s where InstanceID Like '%%%s%%'", s, id)});
  }
  // The entries hold finished text and keep no reference to the arguments, so the result may
  // outlive them. The integration service entries come last, in the order of the array.
  return q;
}

}  // namespace hv::sim::testing
