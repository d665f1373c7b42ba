// Every WQL query the repositories run, once: the operation that runs it, its format text
// ("%s" takes the operation's text argument, "%d" its integer argument, "%%" is one "%";
// arguments are inserted as they stand), its primary and fallback namespaces, and how a read
// of every machine's rows answers it (the bulk collection: src/repositories/bulk_form.h makes
// the bulk read's text and field list from this). The repositories format these texts and
// nothing else; tests take the texts from here.
#pragma once

#include <string_view>

namespace hv::repositories {

// Namespaces as the plugin writes them.
inline constexpr std::string_view kNamespaceV2 = "root\\virtualization\\v2";
// Serves as the fallback of most v2 queries and as the primary of those written for the older
// classes.
inline constexpr std::string_view kNamespaceV1 = "root\\virtualization";
inline constexpr std::string_view kNamespaceCluster = "root\\MSCluster";
// WMI accepts forward slashes in a namespace path as well as backslashes.
inline constexpr std::string_view kNamespaceWMI = "root/WMI";
inline constexpr std::string_view kNamespaceCIMV2 = "root/CIMV2";
inline constexpr std::string_view kNamespaceDefault = "";

// How the argument of a query selects its rows, for the bulk collection.
enum class Match {
  kNone,          // a host query: it runs as it is, every time it is asked
  kAll,           // no argument: it runs as it is, once per report
  kEquals,        // <key> = '<argument>'
  kContains,      // <key> LIKE '%<argument>%'
  kQuotedEquals,  // <key> = <argument>, the argument bringing its own quotes
};

// One row of the query table. Entries fill it by position, so inserting or moving a field changes
// the meaning of each entry below. An entry that stops after the fallback namespace keeps the
// defaults: Match::kNone and an empty key and fixed part.
struct WmiQuery {
  std::string_view operation;
  std::string_view format;
  std::string_view primary;
  std::string_view fallback;
  // The namespaces are the operation's argument (both runs in the namespace the caller names).
  bool caller_namespace = false;
  // For the bulk collection: how the argument selects rows, the property it is compared
  // with, and the part of the condition that does not depend on it ("" when none).
  Match match = Match::kNone;
  // A bulk read needs this property in its rows to tell which argument a row answers, even where
  // the query's own field list leaves it out.
  std::string_view key = {};
  std::string_view fixed = {};
};

namespace wql {

// Has no verb, so the text is the same for every caller, and kAll lets one run serve a whole
// report. The caption separates the virtual machines from the host, which is an instance of the
// same class.
inline constexpr WmiQuery kComputerSystem{
    "GetMsvmComputerSystem",
    "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem WHERE "
    "Caption = 'Virtual Machine'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kAll};
// Selects the same fields of the same class as kComputerSystem; the caption alone turns the answer
// from the guests to the host.
inline constexpr WmiQuery kComputerSystemForHost{
    "GetMsvmComputerSystemForHost",
    "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem WHERE "
    "Caption = 'Hosting Computer System'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kAll};
// The condition is split for the bulk read: Name is compared with the argument, and the caption
// test goes into fixed. Name is not among the selected fields, so a bulk read has to fetch it
// besides ReplicationMode.
inline constexpr WmiQuery kReplicationMode{
    "GetMsvmComputerSystemReplicationMode",
    "SELECT ReplicationMode FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine' AND Name='%s'", kNamespaceV2,
    kNamespaceV1,
    false, Match::kEquals, "Name", "Caption = 'Virtual Machine'"};
// The pattern '%%%s%%' is read in three steps: "%%" gives %, "%s" the argument and "%%" another %.
// With the argument ABC the condition becomes InstanceID like '%ABC%', which matches the id
// anywhere in the value.
inline constexpr WmiQuery kReplicationRelationship{
    "GetMsvm_ReplicationRelationship",
    "SELECT ElementName, InstanceId, ReplicationState, ReplicationHealth, LastReplicationTime FROM "
    "Msvm_ReplicationRelationship where InstanceID like '%%%s%%'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kContains, "InstanceID"};
// The id is one part of a longer InstanceID, hence the substring match; comparing for equality
// would find no row unless the argument were the whole value.
inline constexpr WmiQuery kReplicationSettingData{
    "GetMsvm_ReplicationSettingData",
    "SELECT ElementName, ReplicationInterval, PrimaryHostSystem, RecoveryHostSystem, RecoveryServerPortNumber, "
    "AuthenticationType FROM Msvm_ReplicationSettingData Where InstanceID like '%%%s%%'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kContains, "InstanceID"};
// Both selected properties are string arrays, so a row carries them as lists of texts, and their
// items describe name and value pairs reported by the guest.
inline constexpr WmiQuery kKvpExchangeComponent{
    "GetMsvmKvpExchangeComponent",
    "SELECT GuestIntrinsicExchangeItems,GuestExchangeItems FROM Msvm_KvpExchangeComponent WHERE SystemName = '%s'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "SystemName"};
// The settings class holds snapshots as well as the current configuration of a machine. The
// Realized type keeps the current one, so this condition has to stay in the format and in fixed
// alike.
inline constexpr WmiQuery kVirtualSystemSettingData{
    "GetMsvmVirtualSystemSettingData",
    "SELECT VirtualSystemSubType FROM Msvm_VirtualSystemSettingData where VirtualSystemType = "
    "'Microsoft:Hyper-V:System:Realized' and VirtualSystemIdentifier= '%s'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "VirtualSystemIdentifier", "VirtualSystemType = 'Microsoft:Hyper-V:System:Realized'"};
// InstanceID contains the machine's id, while the caption is the part that stays the same for all
// machines. The text in fixed repeats the format's condition and has to change together with it.
inline constexpr WmiQuery kMemorySettingData{
    "GetMsvmMemorySettingData",
    "SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity FROM Msvm_MemorySettingData where "
    "Caption='Memory' and InstanceID like '%%%s%%'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kContains, "InstanceID", "Caption='Memory'"};
// Selects nothing but its own key, so the number of rows is the information: a machine with four
// matching processor rows yields SystemName four times.
inline constexpr WmiQuery kProcessorData{
    "GetMsvmProcessorData", "SELECT SystemName FROM Msvm_Processor where ElementName='Processor' and SystemName = '%s'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "SystemName", "ElementName='Processor'"};
// Size is not selected directly; it is the product of the two fields. A block size of 512 with
// 2048 blocks stands for 1048576 bytes.
inline constexpr WmiQuery kLogicalDisk{
    "GetMsvmLogicalDisk",
    "SELECT BlockSize,NumberOfBlocks FROM Msvm_LogicalDisk where Caption='Hard Disk Image' and SystemName='%s'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "SystemName", "Caption='Hard Disk Image'"};
// Names v2 twice, so its fallback offers no other namespace. HostResource is an array property and
// reaches the caller as a list.
inline constexpr WmiQuery kStorageAllocationSettingData{
    "GetMsvmStorageAllocationSettingData",
    "SELECT HostResource from Msvm_StorageAllocationSettingData where ElementName = 'Hard Disk Image' and InstanceID "
    "like '%%%s%%'",
    kNamespaceV2, kNamespaceV2,
    false, Match::kContains, "InstanceID", "ElementName = 'Hard Disk Image'"};
// The v1 counterpart of kStorageAllocationSettingData: the same condition on another class, with
// the disk read from Connection instead of HostResource. Both runs stay in v1.
inline constexpr WmiQuery kResourceAllocationSettingData{
    "GetMsvmResourceAllocationSettingData",
    "SELECT Connection from Msvm_ResourceAllocationSettingData where ElementName = 'Hard Disk Image' and InstanceID "
    "like '%%%s%%'",
    kNamespaceV1, kNamespaceV1,
    false, Match::kContains, "InstanceID", "ElementName = 'Hard Disk Image'"};
// The empty namespaces go with caller_namespace = true: the caller has to supply the namespace,
// and the table offers none to fall back on.
inline constexpr WmiQuery kSyntheticEthernetPort{
    "GetMsvm_EmulatedEthernetPort",
    "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort WHERE SystemName = "
    "'%s'",
    {}, {}, true,
    Match::kEquals, "SystemName"};
// Reads the same fields as the synthetic port query under the same condition, so rows of both
// adapter classes can be mapped to one record type.
inline constexpr WmiQuery kEmulatedEthernetPort{
    "GetMsvm_EmulatedEthernetPort",
    "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_EmulatedEthernetPort WHERE SystemName = "
    "'%s'",
    {}, {}, true,
    Match::kEquals, "SystemName"};
// InstanceID is compared but not selected, so it comes back from a bulk read as an extra field
// beside IPAddresses.
inline constexpr WmiQuery kGuestNetworkAdapterConfiguration{
    "GetMsvm_GuestNetworkAdapterConfiguration",
    "SELECT IPAddresses FROM Msvm_GuestNetworkAdapterConfiguration where InstanceID Like '%%%s%%'", kNamespaceV2,
    kNamespaceV1,
    false, Match::kContains, "InstanceID"};
// Matches on Parent, not on InstanceID: the argument is looked for inside the reference to the
// parent setting. Parent is selected too, so the key is already in the field list.
inline constexpr WmiQuery kEthernetPortAllocationSettingData{
    "GetMsvm_EthernetPortAllocationSettingData",
    "SELECT ElementName, Parent, HostResource from Msvm_EthernetPortAllocationSettingData where Parent Like "
    "'%%%s%%'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kContains, "Parent"};
// Compares the switch's Name, which identifies it; ElementName is the display name and may be
// shared by several switches.
inline constexpr WmiQuery kVirtualEthernetSwitch{
    "GetMsvm_VirtualEthernetSwitch",
    "SELECT Name, ElementName, Status from Msvm_VirtualEthernetSwitch where Name = '%s'", kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "Name"};
// Finds a port by its MAC address, so the argument must be written the way WMI stores it, 12
// hexadecimal digits without separators, as in 00155D010203.
inline constexpr WmiQuery kNetworkPortSettingData{
    "GetNetworkPortSettingData",
    "SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData where Address='%s'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "Address"};
// Differs from kNetworkPortSettingData in the class alone, which lets one caller treat both
// answers alike.
inline constexpr WmiQuery kLegacyNetworkPortSettingData{
    "GetLegacyNetworkPortSettingData",
    "SELECT Address, InstanceID, Connection from Msvm_EmulatedEthernetPortSettingData where Address='%s'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "Address"};
// There is no v1 namespace here because v1 keeps the VLAN in another class and property, which
// kVlanV1 reads.
inline constexpr WmiQuery kVlanV2{
    "GetVLANv2", "SELECT AccessVlanId FROM Msvm_EthernetSwitchPortVlanSettingData where InstanceID LIKE '%%%s%%'",
    kNamespaceV2, kNamespaceV2,
    false, Match::kContains, "InstanceID"};
// The format has no quotes around %s. The argument 'abc', quotes included, gives
// ElementName='abc'; passing abc bare would not form a string literal. Unlike the other entries,
// this one goes from v1 to v2.
inline constexpr WmiQuery kVlanV1{"GetVLANv1",
                                  "SELECT AccessVLAN FROM Msvm_VLANEndpointSettingData where ElementName=%s",
                                  kNamespaceV1, kNamespaceV2,
    false, Match::kQuotedEquals, "ElementName"};
// Takes a quoted argument as kVlanV1 does, while kSwitchV1 below adds the quotes itself. Passing
// one's argument to the other would lose or double them.
inline constexpr WmiQuery kSwitchPortV1{"GetvSwitchPortV1", "SELECT Name, SystemName from Msvm_SwitchPort where Name=%s",
                                        kNamespaceV1, kNamespaceV1,
    false, Match::kQuotedEquals, "Name"};
// The quotes are part of the format, so the argument is the bare name: abc gives Name='abc'.
inline constexpr WmiQuery kSwitchV1{"GetvSwitchV1", "SELECT ElementName from Msvm_VirtualSwitch where Name='%s'",
                                    kNamespaceV1, kNamespaceV1,
    false, Match::kEquals, "Name"};
// %s: one of the integration-service classes, then the VM id.
inline constexpr WmiQuery kIntegrationServices{"GetMsvmIntegrationServices",
                                               "SELECT * FROM %s where InstanceID Like '%%%s%%'", kNamespaceV2,
                                               kNamespaceV1,
    false, Match::kContains, "InstanceID"};
// Reads the same class as kVirtualSystemSettingData, but the description keeps the checkpoints.
// One machine can have several, so several rows may share the key.
inline constexpr WmiQuery kSnapshot{
    "GetSnapshot",
    "SELECT VirtualSystemIdentifier,ElementName,ConfigurationDataRoot,ConfigurationFile,CreationTime,Parent,"
    "ConfigurationID,Description FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier= '%s' and "
    "Description = 'Checkpoint settings for the virtual machine.'",
    kNamespaceV2, kNamespaceV1,
    false, Match::kEquals, "VirtualSystemIdentifier", "Description = 'Checkpoint settings for the virtual machine.'"};
// Asks the v1 class, which ties a snapshot to its machine by SystemName and words the description
// differently. Neither condition would fit the v2 query.
inline constexpr WmiQuery kSnapshotFor2k8{
    "GetSnapshotFor2k8",
    "SELECT SystemName,ElementName,InstanceID,CreationTime,Parent,Description FROM Msvm_VirtualSystemSettingData "
    "WHERE SystemName= '%s' and Description = 'Snapshot settings for the virtual machine.'",
    kNamespaceV1, kNamespaceV1,
    false, Match::kEquals, "SystemName", "Description = 'Snapshot settings for the virtual machine.'"};
// Supplies the snapshot folder that kSnapshotFor2k8 does not select. SystemName is selected in
// both, so their rows can be joined on it.
inline constexpr WmiQuery kSnapshotPath2k8{
    "GetSnapshotPath2k8",
    "SELECT SystemName,SnapshotDataRoot FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = '%s'",
    kNamespaceV1, kNamespaceV1,
    false, Match::kEquals, "SystemName"};
// The cluster entries stop after the fallback namespace and so keep Match::kNone: they ask about
// the host and are not answered from a bulk read.
inline constexpr WmiQuery kCluster{"GetCluster", "SELECT Name,QuorumType FROM MSCluster_Cluster", kNamespaceCluster,
                                   kNamespaceCluster};
inline constexpr WmiQuery kClusterNode{"GetClusterNode", "SELECT Name, State FROM MSCluster_Node", kNamespaceCluster,
                                       kNamespaceCluster};
// The two type tests stand alone, so they need no brackets. An added AND would bind tighter than
// the OR and restrict just one of them.
inline constexpr WmiQuery kClusterResource{
    "GetClusterResource", "SELECT Name, State FROM MSCluster_Resource where Type='Network Name' OR Type='IP Address'",
    kNamespaceCluster, kNamespaceCluster};
inline constexpr WmiQuery kClusterSharedVolume{"GetCSV", "SELECT Name, VolumeName FROM MSCluster_ClusterSharedVolume",
                                               kNamespaceCluster, kNamespaceCluster};
// Takes an argument although it is Match::kNone: each volume asked for is a query of its own,
// matched by a part of its DeviceId.
inline constexpr WmiQuery kWin32Volume{"GetWin32Volume",
                                       "SELECT Label, Capacity, FreeSpace FROM Win32_Volume WHERE DeviceId Like '%%%s%%'",
                                       kNamespaceCIMV2, kNamespaceCIMV2};
// The condition spells the property Instancename and the field list InstanceName; WQL ignores the
// case of property names, so both mean the same one.
inline constexpr WmiQuery kIscsiTargetStatus{
    "GetISCSITargetStatus", "SELECT InstanceName FROM MSiSCSI_ConnectionStatistics where Instancename Like '%%%s%%'",
    kNamespaceWMI, kNamespaceWMI};
// Index, selected here, is the number that the partition query below takes as its DiskIndex.
inline constexpr WmiQuery kIscsiLunDiskDetails{"GetISCSILunDiskDetails",
                                               "SELECT Model,Index FROM Win32_DiskDrive where PNPDeviceID Like '%%%s%%'",
                                               kNamespaceCIMV2, kNamespaceCIMV2};
// %d: the disk index.
inline constexpr WmiQuery kIscsiLunDiskPartitions{
    "GetISCSILunDiskPartitions",
    "SELECT Name, Size, Type FROM Win32_DiskPartition where DiskIndex = '%d' AND NOT Type Like '%%Unknown%%'",
    kNamespaceCIMV2, kNamespaceCIMV2};
// The guest-information processes: one run, in the machine's default namespace.
inline constexpr WmiQuery kProcesses{"Processes", "SELECT * FROM Win32_Process", kNamespaceDefault,
                                     kNamespaceDefault};

}  // namespace wql

// Every query above, in the order of the repository's operations.
inline constexpr WmiQuery kWmiQueries[] = {
    wql::kComputerSystem,
    wql::kComputerSystemForHost,
    wql::kReplicationMode,
    wql::kReplicationRelationship,
    wql::kReplicationSettingData,
    wql::kKvpExchangeComponent,
    wql::kVirtualSystemSettingData,
    wql::kMemorySettingData,
    wql::kProcessorData,
    wql::kLogicalDisk,
    wql::kStorageAllocationSettingData,
    wql::kResourceAllocationSettingData,
    wql::kSyntheticEthernetPort,
    wql::kEmulatedEthernetPort,
    wql::kGuestNetworkAdapterConfiguration,
    wql::kEthernetPortAllocationSettingData,
    wql::kVirtualEthernetSwitch,
    wql::kNetworkPortSettingData,
    wql::kLegacyNetworkPortSettingData,
    wql::kVlanV2,
    wql::kVlanV1,
    wql::kSwitchPortV1,
    wql::kSwitchV1,
    wql::kIntegrationServices,
    wql::kSnapshot,
    wql::kSnapshotFor2k8,
    wql::kSnapshotPath2k8,
    wql::kCluster,
    wql::kClusterNode,
    wql::kClusterResource,
    wql::kClusterSharedVolume,
    wql::kWin32Volume,
    wql::kIscsiTargetStatus,
    wql::kIscsiLunDiskDetails,
    wql::kIscsiLunDiskPartitions,
    wql::kProcesses,
};

}  // namespace hv::repositories
