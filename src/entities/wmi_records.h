// The records that WMI rows fill, one field per WMI property of the same name (matched
// without regard to case). Field order is the order the records are written in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tuple>

#include "lib/iscsi/records.h"
#include "lib/json/record.h"
#include "src/entities/cim_time.h"
#include "src/entities/record_schema.h"

namespace hv::entities {

using Strings = std::vector<std::string>;

// Fields keep these defaults until a row sets them, so a 0 or an empty string can be a reported
// value or no value at all. The defaulted operator== compares each field, so one differing
// property makes two records unequal.
struct MsvmComputerSystem {
  std::string Name;
  std::uint16_t EnabledState = 0;
  std::string ElementName;
  // Vector equality counts order and duplicates: {"A", "B"} is not equal to {"B", "A"}, and the
  // whole record then differs.
  Strings StatusDescriptions;
  // A 32-bit millisecond count would wrap after 4,294,967,296 ms, about 49.7 days of uptime, so
  // this field needs 64 bits.
  std::uint64_t OnTimeInMilliseconds = 0;
  bool operator==(const MsvmComputerSystem&) const = default;
};
// The record carries no name or ID, so which machine the mode belongs to must be known from the
// query that gave the row.
struct MsvmComputerSystemReplicationMode {
  std::uint16_t ReplicationMode = 0;
  bool operator==(const MsvmComputerSystemReplicationMode&) const = default;
};
struct Msvm_ReplicationRelationship {
  std::string ElementName;
  std::uint16_t ReplicationState = 0;
  std::uint16_t ReplicationHealth = 0;
  // The defaulted operator== needs CimTime to be comparable as well; otherwise it would be deleted
  // and comparing two of these records would not compile.
  CimTime LastReplicationTime;
  // Spelled InstanceId here but InstanceID in the port and snapshot records. Both spellings match
  // the same WMI property name because case is disregarded.
  std::string InstanceId;
  bool operator==(const Msvm_ReplicationRelationship&) const = default;
};
struct Msvm_ReplicationSettingData {
  std::string ElementName;
  std::int32_t ReplicationInterval = 0;
  std::string PrimaryHostSystem;
  std::string RecoveryHostSystem;
  // Unsigned 16 bits cover the whole TCP port range, 0 to 65535.
  std::uint16_t RecoveryServerPortNumber = 0;
  std::uint16_t AuthenticationType = 0;
  bool operator==(const Msvm_ReplicationSettingData&) const = default;
};
struct MsvmKvpExchangeComponent {
  // Hyper-V hands over each item as an XML-encoded instance. The record keeps that text as it is,
  // so a reader has to parse the name and value out of it.
  Strings GuestIntrinsicExchangeItems;
  Strings GuestExchangeItems;
  std::string SystemName;
  bool operator==(const MsvmKvpExchangeComponent&) const = default;
};
struct MsvmVirtualSystemSettingData {
  std::string VirtualSystemSubType;
  bool operator==(const MsvmVirtualSystemSettingData&) const = default;
};
// Limit, Reservation and VirtualQuantity are in MiB, as Hyper-V reports them.
struct MsvmMemorySettingData {
  // With DynamicMemoryEnabled set, Reservation is the lower bound and Limit the upper one; without
  // it the machine has the fixed amount in VirtualQuantity. Converting to bytes needs 64 bits:
  // 4096 MiB * 1,048,576 = 4,294,967,296, one more than a 32-bit unsigned value can hold.
  std::uint64_t Limit = 0;
  bool DynamicMemoryEnabled = false;
  std::uint64_t Reservation = 0;
  std::uint64_t VirtualQuantity = 0;
  bool operator==(const MsvmMemorySettingData&) const = default;
};
// The row tells only which system a processor belongs to. A processor count has to come from
// counting rows with the same SystemName: four such rows mean four processors.
struct MsvmProcessorData {
  std::string SystemName;
  bool operator==(const MsvmProcessorData&) const = default;
};
struct MsvmLogicalDisk {
  // The disk's size in bytes is BlockSize * NumberOfBlocks, for example 512 * 2,097,152 =
  // 1,073,741,824 (1 GiB). If either field is left at 0 the product is 0.
  std::uint64_t BlockSize = 0;
  std::uint64_t NumberOfBlocks = 0;
  bool operator==(const MsvmLogicalDisk&) const = default;
};
struct MsvmStorageAllocationSettingData {
  // An array in WMI, so even a single path comes as a one-element vector. It can be empty; check
  // that before taking the first element.
  Strings HostResource;
  bool operator==(const MsvmStorageAllocationSettingData&) const = default;
};
struct MsvmResourceAllocationSettingData {
  Strings Connection;
  bool operator==(const MsvmResourceAllocationSettingData&) const = default;
};
// Synthetic and emulated (legacy) network ports alike.
struct MsvmSyntheticEthernetPort {
  std::string DeviceID;
  std::string PermanentAddress;
  std::string ElementName;
  std::string SystemName;
  bool operator==(const MsvmSyntheticEthernetPort&) const = default;
};
struct Msvm_GuestNetworkAdapterConfiguration {
  // IPv4 and IPv6 addresses can stand side by side in this list as text, so a reader has to tell
  // them apart by their form.
  Strings IPAddresses;
  bool operator==(const Msvm_GuestNetworkAdapterConfiguration&) const = default;
};
struct Msvm_EthernetPortAllocationSettingData {
  std::string ElementName;
  Strings HostResource;
  std::string Parent;
  bool operator==(const Msvm_EthernetPortAllocationSettingData&) const = default;
};
struct Msvm_VirtualEthernetSwitch {
  std::string Name;
  std::string ElementName;
  std::string Status;
  bool operator==(const Msvm_VirtualEthernetSwitch&) const = default;
};
// Synthetic and emulated port settings alike.
struct MsvmEthernetPortSettingData {
  std::string Address;
  Strings Connection;
  std::string InstanceID;
  bool operator==(const MsvmEthernetPortSettingData&) const = default;
};
struct MsvmEthernetSwitchPortVlanSettingData {
  // This name and AccessVLAN in the next record differ by more than case. Since the field name is
  // the lookup key, the two records cannot swap or share it.
  std::int64_t AccessVlanId = 0;
  bool operator==(const MsvmEthernetSwitchPortVlanSettingData&) const = default;
};
struct MsvmVLANEndpointSettingData {
  std::int64_t AccessVLAN = 0;
  bool operator==(const MsvmVLANEndpointSettingData&) const = default;
};
struct MsvmSwitchPort {
  std::string Name;
  std::string SystemName;
  bool operator==(const MsvmSwitchPort&) const = default;
};
struct MsvmVirtualSwitch {
  std::string ElementName;
  bool operator==(const MsvmVirtualSwitch&) const = default;
};
struct MsvmIntegrationServices {
  std::string ElementName;
  std::uint16_t EnabledState = 0;
  bool operator==(const MsvmIntegrationServices&) const = default;
};
// Identifies the machine by VirtualSystemIdentifier and carries its own configuration paths,
// whereas the 2k8 record below uses SystemName and has no paths. Code that handles both kinds of
// snapshot must choose the key by record type.
struct MsvmVirtualSystemSettingDataSnapshot {
  std::string VirtualSystemIdentifier;
  std::string ConfigurationID;
  std::string ElementName;
  std::string ConfigurationDataRoot;
  std::string ConfigurationFile;
  CimTime CreationTime;
  std::string Parent;
  std::string Description;
  bool operator==(const MsvmVirtualSystemSettingDataSnapshot&) const = default;
};
struct MsvmVirtualSystemSettingDataSnapshot2k8 {
  std::string SystemName;
  std::string InstanceID;
  std::string ElementName;
  CimTime CreationTime;
  std::string Parent;
  std::string Description;
  bool operator==(const MsvmVirtualSystemSettingDataSnapshot2k8&) const = default;
};
// SystemName is also a field of the 2k8 snapshot record, so SnapshotDataRoot can be matched to
// those snapshots by equal SystemName.
struct MsvmVirtualSystemGlobalSettingData {
  std::string SystemName;
  std::string SnapshotDataRoot;
  bool operator==(const MsvmVirtualSystemGlobalSettingData&) const = default;
};
struct MSCluster {
  std::string Name;
  std::string QuorumType;
  bool operator==(const MSCluster&) const = default;
};
struct MSClusterNode {
  std::string Name;
  // The signed type can hold -1, the cluster API's unknown state; an unsigned field would turn it
  // into a large positive number.
  std::int32_t State = 0;
  bool operator==(const MSClusterNode&) const = default;
};
struct MSClusterResource {
  std::string Name;
  std::int32_t State = 0;
  bool operator==(const MSClusterResource&) const = default;
};
struct MSClusterClusterSharedVolume {
  std::string Name;
  std::string VolumeName;
  bool operator==(const MSClusterClusterSharedVolume&) const = default;
};
struct Win32Volume {
  std::string Label;
  // Capacity and FreeSpace are both in bytes, so used space is Capacity - FreeSpace. Capacity can
  // be 0, its default, so test it before dividing to get a percentage.
  std::uint64_t Capacity = 0;
  std::uint64_t FreeSpace = 0;
  bool operator==(const Win32Volume&) const = default;
};
struct MSiSCSIConnectionStatistics {
  std::string InstanceName;
  bool operator==(const MSiSCSIConnectionStatistics&) const = default;
};
struct Win32DiskDrive {
  std::string Model;
  // Windows numbers drives from 0, so the default cannot be told from the index of the first
  // drive.
  std::int32_t Index = 0;
  bool operator==(const Win32DiskDrive&) const = default;
};
struct Win32DiskPartition {
  std::string Name;
  std::uint64_t Size = 0;
  std::string Type;
  bool operator==(const Win32DiskPartition&) const = default;
};
// The process name; sent under the JSON key "name" in the process-list response.
struct Win32Process {
  std::string Name;
  bool operator==(const Win32Process&) const = default;
};

// Each schema repeats the fields of its struct in declaration order. A new field must be added in
// both places and at the same position, because this order decides how the record is written.
HV_ROW_SCHEMA(MsvmComputerSystem, HV_FIELD(Name), HV_FIELD(EnabledState), HV_FIELD(ElementName),
              HV_FIELD(StatusDescriptions), HV_FIELD(OnTimeInMilliseconds));
HV_ROW_SCHEMA(MsvmComputerSystemReplicationMode, HV_FIELD(ReplicationMode));
HV_ROW_SCHEMA(Msvm_ReplicationRelationship, HV_FIELD(ElementName), HV_FIELD(ReplicationState),
              HV_FIELD(ReplicationHealth), HV_FIELD(LastReplicationTime), HV_FIELD(InstanceId));
HV_ROW_SCHEMA(Msvm_ReplicationSettingData, HV_FIELD(ElementName), HV_FIELD(ReplicationInterval),
              HV_FIELD(PrimaryHostSystem), HV_FIELD(RecoveryHostSystem), HV_FIELD(RecoveryServerPortNumber),
              HV_FIELD(AuthenticationType));
HV_ROW_SCHEMA(MsvmKvpExchangeComponent, HV_FIELD(GuestIntrinsicExchangeItems), HV_FIELD(GuestExchangeItems),
              HV_FIELD(SystemName));
HV_ROW_SCHEMA(MsvmVirtualSystemSettingData, HV_FIELD(VirtualSystemSubType));
HV_ROW_SCHEMA(MsvmMemorySettingData, HV_FIELD(Limit), HV_FIELD(DynamicMemoryEnabled), HV_FIELD(Reservation),
              HV_FIELD(VirtualQuantity));
HV_ROW_SCHEMA(MsvmProcessorData, HV_FIELD(SystemName));
HV_ROW_SCHEMA(MsvmLogicalDisk, HV_FIELD(BlockSize), HV_FIELD(NumberOfBlocks));
HV_ROW_SCHEMA(MsvmStorageAllocationSettingData, HV_FIELD(HostResource));
HV_ROW_SCHEMA(MsvmResourceAllocationSettingData, HV_FIELD(Connection));
HV_ROW_SCHEMA(MsvmSyntheticEthernetPort, HV_FIELD(DeviceID), HV_FIELD(PermanentAddress), HV_FIELD(ElementName),
              HV_FIELD(SystemName));
HV_ROW_SCHEMA(Msvm_GuestNetworkAdapterConfiguration, HV_FIELD(IPAddresses));
HV_ROW_SCHEMA(Msvm_EthernetPortAllocationSettingData, HV_FIELD(ElementName), HV_FIELD(HostResource),
              HV_FIELD(Parent));
HV_ROW_SCHEMA(Msvm_VirtualEthernetSwitch, HV_FIELD(Name), HV_FIELD(ElementName), HV_FIELD(Status));
HV_ROW_SCHEMA(MsvmEthernetPortSettingData, HV_FIELD(Address), HV_FIELD(Connection), HV_FIELD(InstanceID));
HV_ROW_SCHEMA(MsvmEthernetSwitchPortVlanSettingData, HV_FIELD(AccessVlanId));
HV_ROW_SCHEMA(MsvmVLANEndpointSettingData, HV_FIELD(AccessVLAN));
HV_ROW_SCHEMA(MsvmSwitchPort, HV_FIELD(Name), HV_FIELD(SystemName));
HV_ROW_SCHEMA(MsvmVirtualSwitch, HV_FIELD(ElementName));
HV_ROW_SCHEMA(MsvmIntegrationServices, HV_FIELD(ElementName), HV_FIELD(EnabledState));
// ElementName, CreationTime, Parent and Description appear in both snapshot schemas, but at
// different positions, so code must not read them by a common index.
HV_ROW_SCHEMA(MsvmVirtualSystemSettingDataSnapshot, HV_FIELD(VirtualSystemIdentifier), HV_FIELD(ConfigurationID),
              HV_FIELD(ElementName), HV_FIELD(ConfigurationDataRoot), HV_FIELD(ConfigurationFile),
              HV_FIELD(CreationTime), HV_FIELD(Parent), HV_FIELD(Description));
HV_ROW_SCHEMA(MsvmVirtualSystemSettingDataSnapshot2k8, HV_FIELD(SystemName), HV_FIELD(InstanceID),
              HV_FIELD(ElementName), HV_FIELD(CreationTime), HV_FIELD(Parent), HV_FIELD(Description));
HV_ROW_SCHEMA(MsvmVirtualSystemGlobalSettingData, HV_FIELD(SystemName), HV_FIELD(SnapshotDataRoot));
HV_ROW_SCHEMA(MSCluster, HV_FIELD(Name), HV_FIELD(QuorumType));
HV_ROW_SCHEMA(MSClusterNode, HV_FIELD(Name), HV_FIELD(State));
HV_ROW_SCHEMA(MSClusterResource, HV_FIELD(Name), HV_FIELD(State));
HV_ROW_SCHEMA(MSClusterClusterSharedVolume, HV_FIELD(Name), HV_FIELD(VolumeName));
HV_ROW_SCHEMA(Win32Volume, HV_FIELD(Label), HV_FIELD(Capacity), HV_FIELD(FreeSpace));
HV_ROW_SCHEMA(MSiSCSIConnectionStatistics, HV_FIELD(InstanceName));
HV_ROW_SCHEMA(Win32DiskDrive, HV_FIELD(Model), HV_FIELD(Index));
HV_ROW_SCHEMA(Win32DiskPartition, HV_FIELD(Name), HV_FIELD(Size), HV_FIELD(Type));
// The schema name has to stay Name to match the WMI property, even though the response uses the
// key "name".
HV_ROW_SCHEMA(Win32Process, HV_FIELD(Name));

// Records of the iSCSI discovery interface (not filled from WMI), which defines them.
using iscsi::ISCSIDevice;
using iscsi::ISCSISessionID;
using iscsi::ISCSITargetMapping;

}  // namespace hv::entities
