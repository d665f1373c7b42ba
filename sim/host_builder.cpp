/*
 * Builds one JSON document that describes a simulated Hyper-V host: WMI namespaces with their
 * classes and rows, performance counters, iSCSI targets and file sizes. The constructor declares
 * the classes the chosen options call for and adds the host's own rows; the later calls for
 * machines, switches, clusters, processes and targets turn each spec into rows, which go through
 * AddInstance, and that throws for a class not declared before. Machines and cluster volumes are
 * also remembered, because Build copies the document and works out the counters from them at that
 * moment. Identifiers and sample values come from hashing, so the same options and calls give the
 * same document.
 */
#include "sim/host_builder.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "lib/util/format.h"
#include "sim/text.h"

namespace hv::sim {

using Json = nlohmann::ordered_json;

namespace {

// These strings are the keys under doc_["wmi"] and the first argument of AddInstance, where they
// are compared exactly. After C++ escaping each holds single back-slashes, as in
// root\virtualization\v2.
constexpr const char* kV2 = "root\\virtualization\\v2";
constexpr const char* kV1 = "root\\virtualization";
constexpr const char* kCluster = "root\\MSCluster";
constexpr const char* kWmi = "root\\WMI";
constexpr const char* kCimv2 = "root\\cimv2";

// One class to declare. The property order is kept in the document, and the pointers refer to
// string literals, so nothing here owns or frees text.
struct ClassSchema {
  const char* ns;
  const char* name;
  std::vector<const char*> properties;
};

// Property lists used by more than one class are kept as constants. This one serves
// Msvm_ComputerSystem in both the v2 and the v1 namespace, so a name added here appears in both,
// whether or not the row builders fill it in.
const std::vector<const char*> kComputerSystem = {
    "Caption", "Description", "ElementName", "Name", "CreationClassName", "InstallDate", "EnabledState",
    "RequestedState", "EnabledDefault", "HealthState", "OperationalStatus", "StatusDescriptions",
    "OnTimeInMilliseconds", "TimeOfLastStateChange", "ProcessID", "ReplicationMode", "ReplicationState",
    "ReplicationHealth", "NumberOfNumaNodes", "EnhancedSessionModeState"};
const std::vector<const char*> kIntegrationSetting = {"InstanceID", "Caption", "Description", "ElementName",
                                                      "ResourceType", "ResourceSubType", "OtherResourceType",
                                                      "Address", "EnabledState", "Parent"};
const std::vector<const char*> kEthernetPort = {"Caption", "Description", "ElementName", "Name", "DeviceID",
                                                "SystemName", "SystemCreationClassName", "CreationClassName",
                                                "PermanentAddress", "NetworkAddresses", "EnabledState",
                                                "HealthState", "Speed", "MaxSpeed", "LinkTechnology"};
const std::vector<const char*> kEthernetPortSetting = {"InstanceID", "Caption", "Description", "ElementName",
                                                       "ResourceType", "ResourceSubType", "OtherResourceType",
                                                       "Address", "StaticMacAddress", "Connection", "Parent",
                                                       "HostResource", "VirtualSystemIdentifiers"};
const std::vector<const char*> kProcessor = {"Caption", "Description", "ElementName", "Name", "DeviceID",
                                             "SystemName", "SystemCreationClassName", "CreationClassName",
                                             "EnabledState", "HealthState", "LoadPercentage", "CurrentClockSpeed"};
const std::vector<const char*> kLogicalDisk = {"Caption", "Description", "ElementName", "Name", "DeviceID",
                                               "SystemName", "SystemCreationClassName", "CreationClassName",
                                               "EnabledState", "HealthState", "BlockSize", "NumberOfBlocks"};
const std::vector<const char*> kMemorySetting = {"InstanceID", "Caption", "Description", "ElementName",
                                                 "ResourceType", "ResourceSubType", "AllocationUnits",
                                                 "VirtualQuantity", "Reservation", "Limit", "Weight",
                                                 "DynamicMemoryEnabled", "TargetMemoryBuffer"};
const std::vector<const char*> kKvpComponent = {"Caption", "Description", "ElementName", "Name", "DeviceID",
                                                "SystemName", "SystemCreationClassName", "CreationClassName",
                                                "EnabledState", "HealthState", "GuestIntrinsicExchangeItems",
                                                "GuestExchangeItems", "GuestDescription"};
const std::vector<const char*> kRasd = {"InstanceID", "Caption", "Description", "ElementName", "ResourceType",
                                        "ResourceSubType", "OtherResourceType", "Address", "Parent", "Connection",
                                        "HostResource", "VirtualQuantity", "AllocationUnits"};

// The three arrays of six run in parallel, and vm.services uses the same index, so an entry must
// keep its position in all of them. Index 1 is the key-value exchange, whose identifier
// AddVmCurrent picks out as kServiceIds[1]. Index 5 has to stay last, because the legacy loops
// stop after the first five.
const char* const kServiceClasses[6] = {
    "Msvm_HeartbeatComponentSettingData", "Msvm_KvpExchangeComponentSettingData",
    "Msvm_ShutdownComponentSettingData",  "Msvm_TimeSyncComponentSettingData",
    "Msvm_VssComponentSettingData",       "Msvm_GuestServiceInterfaceComponentSettingData"};
const char* const kServiceNames[6] = {"Heartbeat", "Key-Value Pair Exchange", "Shutdown",
                                      "Time Synchronization", "VSS", "Guest Service Interface"};
// These identifiers are the same for every machine. A row's InstanceID becomes unique through the
// machine identifier put in front, as in Microsoft:<machine id>\<service id>.
const char* const kServiceIds[6] = {"84EAAE65-2F2E-45F5-9BB5-0E857DC8EB47", "2A34B1C2-FD73-4043-8A5B-DD2159BC743F",
                                    "9F8233AC-BE49-4C79-8EE3-E7E1985B2077", "2497F4DE-E9FA-4204-80E4-4B75C46419C0",
                                    "5CED1297-4598-4915-A5FC-AD21BB4D02A4", "6C09BB55-D683-4DA0-8931-C9BF705F6480"};

// Collects the classes the constructor declares. The two flags add the v2 and v1 sets
// independently, so a host may have either, both or neither; the WMI and CIMV2 classes at the end
// do not depend on them. The cluster classes are not in this list, since SetCluster declares them
// itself.
std::vector<ClassSchema> Schemas(bool current, bool legacy) {
  std::vector<ClassSchema> out;
  if (current) {
    out.push_back({kV2, "Msvm_ComputerSystem", kComputerSystem});
    out.push_back({kV2, "Msvm_ReplicationRelationship",
                   {"InstanceID", "Caption", "Description", "ElementName", "ReplicationState", "ReplicationHealth",
                    "LastReplicationTime", "LastReplicationType", "LastApplicationConsistentReplicationTime",
                    "FailedOverReplicationType"}});
    out.push_back({kV2, "Msvm_ReplicationSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "VirtualSystemIdentifier",
                    "ReplicationInterval", "PrimaryHostSystem", "RecoveryHostSystem", "PrimaryConnectionPoint",
                    "RecoveryConnectionPoint", "RecoveryServerPortNumber", "AuthenticationType",
                    "CompressionEnabled"}});
    out.push_back({kV2, "Msvm_KvpExchangeComponent", kKvpComponent});
    out.push_back({kV2, "Msvm_VirtualSystemSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "VirtualSystemIdentifier",
                    "VirtualSystemType", "VirtualSystemSubType", "ConfigurationID", "ConfigurationDataRoot",
                    "ConfigurationFile", "SnapshotDataRoot", "SuspendDataRoot", "CreationTime", "Parent",
                    "Version", "IsSaved", "Notes"}});
    out.push_back({kV2, "Msvm_MemorySettingData", kMemorySetting});
    out.push_back({kV2, "Msvm_Processor", kProcessor});
    out.push_back({kV2, "Msvm_LogicalDisk", kLogicalDisk});
    out.push_back({kV2, "Msvm_StorageAllocationSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "ResourceType", "ResourceSubType",
                    "OtherResourceType", "Address", "Parent", "HostResource", "Connection", "VirtualQuantity"}});
    out.push_back({kV2, "Msvm_ResourceAllocationSettingData", kRasd});
    out.push_back({kV2, "Msvm_SyntheticEthernetPort", kEthernetPort});
    out.push_back({kV2, "Msvm_EmulatedEthernetPort", kEthernetPort});
    out.push_back({kV2, "Msvm_GuestNetworkAdapterConfiguration",
                   {"InstanceID", "Caption", "Description", "ElementName", "IPAddresses", "Subnets",
                    "DefaultGateways", "DNSServers", "DHCPEnabled", "ProtocolIFType"}});
    out.push_back({kV2, "Msvm_EthernetPortAllocationSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "ResourceType", "ResourceSubType",
                    "Address", "Parent", "HostResource", "EnabledState"}});
    out.push_back({kV2, "Msvm_VirtualEthernetSwitch",
                   {"Caption", "Description", "ElementName", "Name", "CreationClassName", "EnabledState",
                    "HealthState", "Status", "OperationalStatus"}});
    out.push_back({kV2, "Msvm_SyntheticEthernetPortSettingData", kEthernetPortSetting});
    out.push_back({kV2, "Msvm_EmulatedEthernetPortSettingData", kEthernetPortSetting});
    out.push_back({kV2, "Msvm_EthernetSwitchPortVlanSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "AccessVlanId", "NativeVlanId",
                    "OperationMode", "PrivateVlanMode", "PrimaryVlanId", "SecondaryVlanId"}});
    for (auto* c : kServiceClasses) out.push_back({kV2, c, kIntegrationSetting});
  }
  // Several v1 classes share a name with a v2 class but differ in their properties. Here, for
  // example, Msvm_VirtualSystemSettingData ties to its machine through SystemName, where v2 has
  // VirtualSystemIdentifier.
  if (legacy) {
    out.push_back({kV1, "Msvm_ComputerSystem", kComputerSystem});
    out.push_back({kV1, "Msvm_KvpExchangeComponent", kKvpComponent});
    out.push_back({kV1, "Msvm_VirtualSystemSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "SystemName", "SettingType",
                    "VirtualSystemType", "CreationTime", "Parent", "BIOSGUID", "BaseBoardSerialNumber"}});
    out.push_back({kV1, "Msvm_VirtualSystemGlobalSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "SystemName", "SnapshotDataRoot",
                    "ExternalDataRoot", "AutomaticStartupAction", "AutomaticShutdownAction"}});
    out.push_back({kV1, "Msvm_MemorySettingData", kMemorySetting});
    out.push_back({kV1, "Msvm_Processor", kProcessor});
    out.push_back({kV1, "Msvm_LogicalDisk", kLogicalDisk});
    out.push_back({kV1, "Msvm_ResourceAllocationSettingData", kRasd});
    out.push_back({kV1, "Msvm_SyntheticEthernetPort", kEthernetPort});
    out.push_back({kV1, "Msvm_EmulatedEthernetPort", kEthernetPort});
    out.push_back({kV1, "Msvm_SyntheticEthernetPortSettingData", kEthernetPortSetting});
    out.push_back({kV1, "Msvm_EmulatedEthernetPortSettingData", kEthernetPortSetting});
    out.push_back({kV1, "Msvm_SwitchPort",
                   {"Caption", "Description", "ElementName", "Name", "SystemName", "SystemCreationClassName",
                    "CreationClassName", "EnabledState", "HealthState"}});
    out.push_back({kV1, "Msvm_VirtualSwitch",
                   {"Caption", "Description", "ElementName", "Name", "CreationClassName", "EnabledState",
                    "HealthState", "ScopeOfResidence"}});
    out.push_back({kV1, "Msvm_VLANEndpointSettingData",
                   {"InstanceID", "Caption", "Description", "ElementName", "AccessVLAN", "NativeVLAN",
                    "TrunkedVLANList"}});
    // Stops at five, so the guest service interface class is not declared in v1. The loop in
    // AddVmLegacy must use the same bound, or AddInstance throws on the sixth class.
    for (int i = 0; i < 5; ++i) out.push_back({kV1, kServiceClasses[i], kIntegrationSetting});
  }
  // The classes from here on are declared whatever the flags are, because the constructor,
  // AddProcess, SetCluster and AddIscsiTarget add rows to them on any host.
  out.push_back({kWmi, "MSiSCSI_ConnectionStatistics",
                 {"InstanceName", "Active", "ConnectionId", "CID", "BytesSent", "BytesReceived", "PDUCommandsSent",
                  "PDUResponsesReceived"}});
  out.push_back({kCimv2, "Win32_Volume",
                 {"DeviceID", "Name", "Caption", "Label", "DriveLetter", "FileSystem", "Capacity", "FreeSpace",
                  "BlockSize", "DriveType", "SerialNumber"}});
  out.push_back({kCimv2, "Win32_DiskDrive",
                 {"DeviceID", "Name", "Caption", "Model", "Index", "PNPDeviceID", "InterfaceType", "MediaType",
                  "Partitions", "Size", "SerialNumber", "Status"}});
  out.push_back({kCimv2, "Win32_DiskPartition",
                 {"DeviceID", "Name", "Caption", "Description", "DiskIndex", "Index", "Type", "Size",
                  "StartingOffset", "BootPartition", "PrimaryPartition", "Bootable"}});
  out.push_back({kCimv2, "Win32_Process",
                 {"Caption", "Name", "ProcessId", "ParentProcessId", "ExecutablePath", "CommandLine", "CreationDate",
                  "HandleCount", "ThreadCount", "WorkingSetSize", "SessionId", "Priority", "Description"}});
  out.push_back({kCimv2, "Win32_OperatingSystem",
                 {"Caption", "Name", "Version", "BuildNumber", "CSName", "OSArchitecture", "LastBootUpTime",
                  "LocalDateTime", "InstallDate", "TotalVisibleMemorySize", "FreePhysicalMemory", "SerialNumber",
                  "ProductType", "OSType", "Manufacturer", "SystemDirectory", "Locale"}});
  out.push_back({kCimv2, "Win32_ComputerSystem",
                 {"Name", "Caption", "Domain", "DNSHostName", "Manufacturer", "Model", "NumberOfProcessors",
                  "NumberOfLogicalProcessors", "TotalPhysicalMemory", "PartOfDomain"}});
  return out;
}

// A 64-bit hash that takes one byte at a time, first xor and then multiply, relying on unsigned
// overflow wrapping round. The second argument is the starting state: FakeGuid uses it to draw a
// second hash from the same text, and Sample to mix in the seed. An empty text returns the
// starting state unchanged. Generated identifiers depend on both constants, so changing either one
// changes them.
std::uint64_t Fnv(std::string_view s, std::uint64_t h = 1469598103934665603ull) {
  // The loop variable is unsigned so that a byte above 0x7F does not turn negative and flip the
  // upper bits of the state where char is signed.
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// WMI hands out 64-bit integers as decimal text, so sizes, quantities and times go into the rows
// through this function, while smaller numbers such as ResourceType stay JSON numbers.
std::string Text(std::uint64_t v) { return std::to_string(v); }

// XML text escaping for KVP items.
std::string XmlEscape(std::string_view s) {
  std::string out;
  // Each input character is looked at once, so the ampersands written by an escape are not escaped
  // again: a<b&c becomes a&lt;b&amp;c. An apostrophe passes through unchanged, which is valid in
  // the element text these values are put into.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// An object path's key text: back-slashes doubled, as WMI writes them inside quotes.
std::string PathKey(std::string_view s) {
  std::string out;
  // The key Microsoft:A\B comes out as Microsoft:A\\B. Only the quoted key of an object path needs
  // this; the InstanceID property of the row it points to keeps single back-slashes, so the two
  // texts match only after the doubling is undone.
  for (char c : s) {
    out.push_back(c);
    if (c == '\\') out.push_back('\\');
  }
  return out;
}

// The folder under which checkpoint files are placed and which the settings rows name. Without a
// config_root, a machine called web01 gets C:\VMs\web01.
std::string BaseFolder(const VmSpec& vm) { return vm.config_root.empty() ? "C:\\VMs\\" + vm.name : vm.config_root; }

// Only state 2 counts as running. Any other state, the saved state 6 included, leaves out the
// device rows, the guest's exchange items and the performance counters, while the settings rows
// stay.
bool Running(const VmSpec& vm) { return vm.state == 2; }

std::string Upper(std::string s) {
  // The cast to unsigned char is required, because std::toupper has undefined behaviour for
  // negative values other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The same device identifier ends the memory row of each machine and checkpoint; the owner in
// front of it tells the rows apart.
constexpr const char* kMemoryDevice = "4764334D-E001-4176-82EE-5594EC9B530E";

// The rows a machine and each of its checkpoints hold of their own ("owner": the machine's
// or the checkpoint's identifier), in the current namespace.
Json MemoryRowV2(const VmSpec& vm, const std::string& owner) {
  // The quantities are in MiB, which the unit "byte * 2^20" says, so a machine of 4096 MiB gets
  // VirtualQuantity "4096". Only the owner differs between a machine's row and those of its
  // checkpoints, since the amounts come from the same spec.
  return {{"InstanceID", "Microsoft:" + owner + "\\" + kMemoryDevice}, {"Caption", "Memory"},
          {"Description", "Microsoft Virtual Machine Memory"}, {"ElementName", "Memory"}, {"ResourceType", 4},
          {"ResourceSubType", "Microsoft:Hyper-V:Memory"}, {"AllocationUnits", "byte * 2^20"},
          {"VirtualQuantity", Text(vm.memory_mib)}, {"Reservation", Text(vm.reservation_mib)},
          {"Limit", Text(vm.limit_mib)}, {"Weight", 5000}, {"DynamicMemoryEnabled", vm.dynamic_memory},
          {"TargetMemoryBuffer", 20}};
}

// The address part of a disk's setting identifiers: controller, location, 0.
std::string DiskAddress(const VmSpec& vm, std::size_t d) {
  // The controller identifier is hashed from the machine's identifier and the controller kind, so
  // all disks of a machine sit on one controller and differ in location. The second disk of a
  // generation 2 machine gets <hash of id and "SCSI">\1\0. Checkpoint copies pass the same machine
  // and so get the same address under another owner.
  const std::string ctrl = vm.generation == 2 ? "SCSI" : "IDE";
  return Sprintf("%s\\%d\\0", FakeGuid(vm.id + ctrl), d);
}

// The image's InstanceID is the drive's identifier with \L added, and Parent is the object path of
// that drive. The key in Parent must be the InstanceID DriveRowV2 builds from the same owner and
// address, with its back-slashes doubled. The argument pfx is the path up to and including the
// colon and is not doubled.
Json StorageRowV2(const std::string& pfx, const DiskSpec& disk, const std::string& owner, const std::string& addr) {
  return {{"InstanceID", "Microsoft:" + owner + "\\" + addr + "\\L"}, {"Caption", "Hard Disk Image"},
          {"ElementName", "Hard Disk Image"}, {"ResourceType", 31},
          {"ResourceSubType", "Microsoft:Hyper-V:Virtual Hard Disk"},
          {"Parent", pfx + "Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:" + PathKey(owner + "\\" + addr) + "\""},
          {"HostResource", Json::array({disk.path})}, {"VirtualQuantity", Text(disk.capacity_bytes)}};
}

// The disk drive a storage row hangs off (the simulated hosts leave it out unless of real size).
Json DriveRowV2(std::size_t d, const std::string& owner, const std::string& addr) {
  // This InstanceID is what the Parent of the matching StorageRowV2 row refers to, so the two
  // texts have to change together. Address repeats the disk's location as text.
  return {{"InstanceID", "Microsoft:" + owner + "\\" + addr}, {"Caption", "Hard Drive"},
          {"Description", "Microsoft Synthetic Disk Drive"}, {"ElementName", "Hard Drive"}, {"ResourceType", 17},
          {"ResourceSubType", "Microsoft:Hyper-V:Synthetic Disk Drive"}, {"Address", std::to_string(d)},
          {"VirtualQuantity", "1"}, {"AllocationUnits", "count"}};
}

// Chooses the class for both the row and the object path that PortAllocationRowV2 writes to it, so
// that the path names the class in which the row was stored.
const char* PortSettingClass(const AdapterSpec& a) {
  return a.legacy ? "Msvm_EmulatedEthernetPortSettingData" : "Msvm_SyntheticEthernetPortSettingData";
}
const char* AdapterKind(const AdapterSpec& a) { return a.legacy ? "Legacy Network Adapter" : "Network Adapter"; }

Json PortSettingRowV2(const AdapterSpec& a, const std::string& setting_id) {
  // The identifier in VirtualSystemIdentifiers is hashed from the whole setting_id, owner
  // included. An adapter's row and its checkpoint copies therefore carry different values there,
  // although they share the MAC address.
  return {{"InstanceID", setting_id}, {"Caption", AdapterKind(a)}, {"ElementName", AdapterKind(a)},
          {"ResourceType", a.legacy ? 10 : 10},
          {"ResourceSubType", a.legacy ? "Microsoft:Hyper-V:Emulated Ethernet Port"
                                       : "Microsoft:Hyper-V:Synthetic Ethernet Port"},
          {"Address", a.mac}, {"StaticMacAddress", false},
          {"VirtualSystemIdentifiers", Json::array({"{" + FakeGuid(setting_id) + "}"})}};
}

// Links an adapter to its switch. Parent points to the port settings row with the same setting_id,
// and this row's own InstanceID is that identifier with \C added. AddVmCurrent rebuilds the same
// text for the VLAN row, so the suffix must stay equal in both places.
Json PortAllocationRowV2(const std::string& pfx, const AdapterSpec& a, const std::string& setting_id) {
  const std::string port_path = pfx + std::string(PortSettingClass(a)) + ".InstanceID=\"" + PathKey(setting_id) + "\"";
  Json host_resource = Json::array();
  // An adapter that is not connected keeps its allocation row, but with an empty HostResource
  // array and EnabledState 3 in place of 2.
  if (!a.switch_id.empty()) {
    host_resource.push_back(pfx + "Msvm_VirtualEthernetSwitch.CreationClassName=\"Msvm_VirtualEthernetSwitch\",Name=\"" +
                            a.switch_id + "\"");
  }
  return {{"InstanceID", setting_id + "\\C"}, {"Caption", "Ethernet Switch Port Settings"},
          {"ElementName", "Dynamic Ethernet Switch Port"}, {"ResourceType", 33},
          {"ResourceSubType", "Microsoft:Hyper-V:Ethernet Connection"}, {"Parent", port_path},
          {"HostResource", host_resource}, {"EnabledState", a.switch_id.empty() ? 3 : 2}};
}

// The same in the legacy namespace.
Json MemoryRowV1(const VmSpec& vm, const std::string& owner) {
  // The amounts are the same numbers as in v2, under the older unit text "MB". Weight and
  // TargetMemoryBuffer are not filled in here, although the shared property list declares them.
  return {{"InstanceID", "Microsoft:" + owner + "\\" + kMemoryDevice}, {"Caption", "Memory"},
          {"ElementName", "Memory"}, {"ResourceType", 4}, {"ResourceSubType", "Microsoft Virtual Machine Memory"},
          {"AllocationUnits", "MB"}, {"VirtualQuantity", Text(vm.memory_mib)},
          {"Reservation", Text(vm.reservation_mib)}, {"Limit", Text(vm.limit_mib)},
          {"DynamicMemoryEnabled", vm.dynamic_memory}};
}

// The legacy address uses the IDE controller for any generation. On a host with both namespaces a
// generation 2 disk therefore has two different addresses, while the disk of any other machine has
// the same one in both.
std::string DiskAddressV1(const VmSpec& vm, std::size_t d) { return Sprintf("%s\\%d\\0", FakeGuid(vm.id + "IDE"), d); }

// In v1 the image path stands in Connection, not in HostResource, the resource type is 21 where v2
// has 31, and there is no Parent, because the legacy rows do not model a separate drive.
Json DiskRowV1(const DiskSpec& disk, const std::string& owner, const std::string& addr) {
  return {{"InstanceID", "Microsoft:" + owner + "\\" + addr + "\\L"}, {"Caption", "Hard Disk Image"},
          {"ElementName", "Hard Disk Image"}, {"ResourceType", 21},
          {"ResourceSubType", "Microsoft Virtual Hard Disk"}, {"Connection", Json::array({disk.path})}};
}

// The caller passes the connection in, because it is built from the machine even when the owner is
// a checkpoint. It holds the path of the switch port, or is an empty array for an adapter without
// a switch.
Json PortSettingRowV1(const AdapterSpec& a, const std::string& owner, const Json& connection) {
  return {{"InstanceID", "Microsoft:" + owner + "\\" + a.id}, {"Caption", AdapterKind(a)}, {"ElementName", AdapterKind(a)},
          {"ResourceType", 10}, {"Address", a.mac}, {"StaticMacAddress", false}, {"Connection", connection}};
}

// Both the Msvm_SwitchPort row and the Connection path that points to it take their name from
// here, which is what makes the reference resolve. The machine identifier is part of the seed, so
// adapters with equal identifiers on two machines still get different ports.
std::string SwitchPortId(const VmSpec& vm, const AdapterSpec& a) { return FakeGuid(vm.id + a.id + "port"); }

Json ConnectionV1(const std::string& pfx, const VmSpec& vm, const AdapterSpec& a) {
  Json connection = Json::array();
  // Without a switch there is no port row to point to, since AddVmLegacy adds one under the same
  // condition, so the array stays empty.
  if (!a.switch_id.empty()) {
    connection.push_back(pfx + "Msvm_SwitchPort.CreationClassName=\"Msvm_SwitchPort\",Name=\"" + SwitchPortId(vm, a) +
                         "\",SystemCreationClassName=\"Msvm_VirtualSwitch\",SystemName=\"" + a.switch_id + "\"");
  }
  return connection;
}

// One KVP exchange item as a real host hands it over: every property of
// Msvm_KvpExchangeDataItem, the inherited ones empty (KvpItemXml with the InstanceID as well).
std::string RealKvpItemXml(std::string_view name, std::string_view data) {
  // The missing property is put in front of Name by searching the finished text. A value cannot
  // match by accident, because XmlEscape has replaced its < and " characters, and ElementName does
  // not match because the search includes the quote before Name. If KvpItemXml stopped writing
  // that text, find would return npos and insert would throw std::out_of_range.
  std::string item = KvpItemXml(name, data);
  const std::string_view before = "<PROPERTY NAME=\"Name\"";
  item.insert(item.find(before), "<PROPERTY NAME=\"InstanceID\" PROPAGATED=\"true\" TYPE=\"string\"></PROPERTY>");
  return item;
}

}  // namespace

// Turns any text into a fixed identifier in GUID form, so rows built in different methods can
// agree on one without storing it. The first three groups come from one hash and the last two from
// a second. The text is 36 characters long, which fits the buffer with its terminator.
std::string FakeGuid(std::string_view seed) {
  const std::uint64_t a = Fnv(seed);
  // The second hash starts from the first one, altered by a constant, so the last two groups do
  // not simply repeat bits of the first three.
  const std::uint64_t b = Fnv(seed, a ^ 0x9E3779B97F4A7C15ull);
  char buf[40];
  // The masks set the version and variant bits of a random GUID. Low bits of 0xABCD give a third
  // group of 4BCD, and top bits of 0xFFFF give a fourth group of BFFF.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(0x4000 | (a & 0x0FFF)),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

// Writes the 25-character CIM date form, with the offset from UTC in minutes. The values 2026, 1,
// 12, 6, 41, 2 and offset 60 give 20260112064102.000000+060. The fields are not range-checked, so
// callers must pass valid ones: a second of 75 would be printed as it is.
std::string CimDateTime(int year, int month, int day, int hour, int minute, int second, int offset_minutes) {
  char buf[32];
  // The sign is written separately and the offset taken as an absolute value, so -300 becomes -300
  // in exactly three digits. The modulo keeps a larger offset from widening the field.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06d%c%03d", year, month, day, hour, minute, second,
                0, offset_minutes < 0 ? '-' : '+', std::abs(offset_minutes) % 1000);
  return buf;
}

// Produces the XML form of one exchange item, the way the guest items arrays hold them. The source
// argument ends up in the Source property; the items AddVm writes for the guest's own values pass
// 1.
std::string KvpItemXml(std::string_view name, std::string_view data, int source) {
  // The template has Data before Name, so the arguments follow in that order and not in the order
  // of the parameters. Both are escaped here, and callers must pass plain text, or it would be
  // escaped twice.
  return Sprintf(
      "<INSTANCE CLASSNAME=\"Msvm_KvpExchangeDataItem\">"
      "<PROPERTY NAME=\"Caption\" PROPAGATED=\"true\" TYPE=\"string\"></PROPERTY>"
      "<PROPERTY NAME=\"Data\" TYPE=\"string\"><VALUE>%s</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"Description\" PROPAGATED=\"true\" TYPE=\"string\"></PROPERTY>"
      "<PROPERTY NAME=\"ElementName\" PROPAGATED=\"true\" TYPE=\"string\"></PROPERTY>"
      "<PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>%s</VALUE></PROPERTY>"
      "<PROPERTY NAME=\"Source\" TYPE=\"uint16\"><VALUE>%d</VALUE></PROPERTY>"
      "</INSTANCE>",
      XmlEscape(data), XmlEscape(name), source);
}

// The order inside matters: the class table has to be filled before the host rows further down,
// because AddInstance accepts rows only for declared classes.
HostBuilder::HostBuilder(HostOptions options) : options_(std::move(options)) {
  doc_["hostName"] = options_.host_name;
  doc_["wmi"] = Json::object();
  // Each class becomes an object with its property names, a cimTypes entry where one is needed and
  // an empty instances array, to which AddInstance appends.
  for (const auto& s : Schemas(options_.current_namespace, options_.legacy_namespace)) {
    Json cls;
    cls["properties"] = Json::array();
    for (auto* p : s.properties) cls["properties"].push_back(p);
    // Only v2 classes are widened, so real_size leaves the column lists of the v1, WMI and CIMV2
    // classes as Schemas gives them.
    if (options_.real_size && std::string_view(s.ns) == kV2) {
      // The real schema's properties the simulated one lacks, after its own.
      auto& added = widened_[std::string(s.ns) + "|" + ToLowerAscii(s.name)];
      for (const RealProperty& p : RealSchemaProperties(s.name)) {
        bool known = false;
        // WMI property names ignore case, so the comparison does too; otherwise a class could list
        // one property twice in two spellings.
        for (auto* own : s.properties) known = known || EqualFoldAscii(own, p.name);
        if (known) continue;
        cls["properties"].push_back(p.name);
        // The type is recorded only when it is not string, so an added property without an entry
        // in cimTypes is a string.
        if (p.cim_type != "string") cls["cimTypes"][std::string(p.name)] = p.cim_type;
        added.push_back(p);
      }
    }
    cls["instances"] = Json::array();
    // Indexing creates the namespace with its first class. A namespace that was not asked for
    // therefore does not exist at all, which the loop over kV2 and kV1 below and AddInstance both
    // test for.
    doc_["wmi"][s.ns][s.name] = std::move(cls);
  }
  // An empty placeholder that Build replaces. Since ordered_json keeps insertion order, setting it
  // here also fixes where the section stands in the output.
  doc_["pdh"] = Json::object();
  doc_["iscsi"] = Json{{"targets", Json::array()}};
  doc_["files"] = Json::object();
  doc_["queryLatencyMs"] = 0;

  const std::string& h = options_.host_name;
  for (const char* ns : {kV2, kV1}) {
    // AddInstance would throw for a namespace that was left out by the options. The test uses
    // contains because indexing would create the missing namespace.
    if (!doc_["wmi"].contains(ns)) continue;
    // The host shares this class with its machines. Its Name is the host name, where a machine's
    // row has the machine's identifier, and its OnTimeInMilliseconds is null.
    AddInstance(ns, "Msvm_ComputerSystem",
                {{"Caption", "Hosting Computer System"}, {"Description", "Microsoft Hosting Computer System"},
                 {"ElementName", h}, {"Name", h}, {"CreationClassName", "Msvm_ComputerSystem"},
                 {"EnabledState", 2}, {"HealthState", 5}, {"StatusDescriptions", Json::array({"OK"})},
                 {"OnTimeInMilliseconds", nullptr}});
  }
  // The memory sizes here are in kilobytes, while TotalPhysicalMemory in the next row is in bytes.
  // They describe the same amount, 268034944 * 1024 = 274467782656, so they should be changed
  // together.
  AddInstance(kCimv2, "Win32_OperatingSystem",
              {{"Caption", "Microsoft Windows Server 2019 Datacenter"},
               {"Name", "Microsoft Windows Server 2019 Datacenter|C:\\Windows|\\Device\\Harddisk0\\Partition2"},
               {"Version", "10.0.17763"}, {"BuildNumber", "17763"}, {"CSName", h}, {"OSArchitecture", "64-bit"},
               {"LastBootUpTime", CimDateTime(2026, 1, 12, 6, 41, 2, 60)},
               {"LocalDateTime", CimDateTime(2026, 1, 21, 9, 20, 28, 60)},
               {"InstallDate", CimDateTime(2024, 5, 2, 14, 3, 11, 60)}, {"TotalVisibleMemorySize", "268034944"},
               {"FreePhysicalMemory", "141203456"}, {"SerialNumber", "00430-00000-00000-AA537"}, {"ProductType", 3},
               {"OSType", 18}, {"Manufacturer", "Microsoft Corporation"}, {"SystemDirectory", "C:\\Windows\\system32"},
               {"Locale", "0409"}});
  // The logical processor count from the options also decides how many processor instances
  // BuildPdh creates, so the WMI row and the counters agree.
  AddInstance(kCimv2, "Win32_ComputerSystem",
              {{"Name", h}, {"Caption", h}, {"Domain", "contoso.local"}, {"DNSHostName", ToLowerAscii(h)},
               {"Manufacturer", "Dell Inc."}, {"Model", "PowerEdge R740"}, {"NumberOfProcessors", 2},
               {"NumberOfLogicalProcessors", options_.logical_processors}, {"TotalPhysicalMemory", "274467782656"},
               {"PartOfDomain", true}});
  AddInstance(kCimv2, "Win32_Volume",
              {{"DeviceID", "\\\\?\\Volume{5b1e2a7c-0000-0000-0000-100000000000}\\"}, {"Name", "C:\\"},
               {"Caption", "C:\\"}, {"Label", "System"}, {"DriveLetter", "C:"}, {"FileSystem", "NTFS"},
               {"Capacity", "479554318336"}, {"FreeSpace", "201384566784"}, {"BlockSize", "4096"}, {"DriveType", 3},
               {"SerialNumber", 2847361234}});
  // The local system disk has index 0. Its Partitions value of 2 matches the two partition rows
  // that follow, which refer to it through DiskIndex 0.
  AddInstance(kCimv2, "Win32_DiskDrive",
              {{"DeviceID", "\\\\.\\PHYSICALDRIVE0"}, {"Name", "\\\\.\\PHYSICALDRIVE0"},
               {"Caption", "DELL PERC H740P Mini SCSI Disk Device"}, {"Model", "DELL PERC H740P Mini SCSI Disk Device"},
               {"Index", 0}, {"PNPDeviceID", "SCSI\\DISK&VEN_DELL&PROD_PERC_H740P_MINI\\5&1A2B3C4D&0&020000"},
               {"InterfaceType", "SCSI"}, {"MediaType", "Fixed hard disk media"}, {"Partitions", 2},
               {"Size", "479554560000"}, {"Status", "OK"}});
  AddInstance(kCimv2, "Win32_DiskPartition",
              {{"DeviceID", "Disk #0, Partition #0"}, {"Name", "Disk #0, Partition #0"}, {"DiskIndex", 0},
               {"Index", 0}, {"Type", "GPT: System"}, {"Size", "104857600"}, {"BootPartition", true}});
  AddInstance(kCimv2, "Win32_DiskPartition",
              {{"DeviceID", "Disk #0, Partition #1"}, {"Name", "Disk #0, Partition #1"}, {"DiskIndex", 0},
               {"Index", 1}, {"Type", "GPT: Basic Data"}, {"Size", "479449595904"}, {"BootPartition", false}});
}

// Stores one row, which it takes by value and moves in. It does not check property names against
// the class or look for an existing row with the same identifier, so callers are responsible for
// both.
void HostBuilder::AddInstance(std::string_view wmi_namespace, std::string_view class_name, Json instance) {
  auto& wmi = doc_["wmi"];
  // Both names are compared with their exact case. Testing with contains first matters, because
  // indexing a missing name would quietly create it and a misspelt class would go unnoticed.
  if (!wmi.contains(std::string(wmi_namespace)) || !wmi[std::string(wmi_namespace)].contains(std::string(class_name))) {
    throw std::logic_error(Sprintf("host builder: no class %s in %s", class_name, wmi_namespace));
  }
  // The map has entries only for a real_size host with the v2 namespace; other hosts skip the
  // whole step.
  if (!widened_.empty()) {
    auto added = widened_.find(std::string(wmi_namespace) + "|" + ToLowerAscii(class_name));
    if (added != widened_.end()) {
      std::string key;
      // The first of these three that holds a string becomes the row's key for generated values.
      // The order matters: a machine's processors all have the Name "Processor", and DeviceID,
      // being tried first, tells them apart.
      for (const char* k : {"InstanceID", "DeviceID", "Name"}) {
        if (key.empty() && instance.contains(k) && instance[k].is_string()) key = instance[k].get<std::string>();
      }
      for (const RealProperty& p : added->second) {
        // Only properties absent from the row are generated. One that the caller set to null
        // counts as present and stays null, as Parent does on a machine's active settings.
        if (!instance.contains(std::string(p.name))) {
          instance[std::string(p.name)] = RealSchemaValue(p, class_name, key, options_.host_name);
        }
      }
    }
  }
  wmi[std::string(wmi_namespace)][std::string(class_name)]["instances"].push_back(std::move(instance));
}

// The size is stored as a JSON number under the full path. Adding the same path again replaces the
// earlier size.
void HostBuilder::AddFile(const std::string& path, std::uint64_t size) { doc_["files"][path] = size; }

// The figures are derived from the process identifier, so they vary between processes yet stay the
// same from run to run. For pid 1234 the handle count is 100 + 334 = 434, the thread count 1 + 34
// = 35 and the working set 4096 * 2234 = 9150464 bytes. The start second is 30 + pid % 29, at most
// 58, so the date stays valid.
void HostBuilder::AddProcess(const std::string& name, int pid, int parent_pid) {
  Json p = {{"Caption", name}, {"Name", name}, {"ProcessId", pid}, {"ParentProcessId", parent_pid},
            {"HandleCount", 100 + pid % 900}, {"ThreadCount", 1 + pid % 40},
            {"WorkingSetSize", Text(4096ull * (1000 + pid % 50000))}, {"SessionId", 0},
            {"Priority", 8}, {"Description", name},
            {"CreationDate", CimDateTime(2026, 1, 12, 6, 41, 30 + pid % 29, 60)}};
  // On Windows the idle process has identifier 0 and the system process 4, and neither has an
  // executable path, so these two properties are left off the row.
  if (pid > 4) {
    p["ExecutablePath"] = "C:\\Windows\\System32\\" + name;
    p["CommandLine"] = "C:\\Windows\\System32\\" + name;
  }
  AddInstance(kCimv2, "Win32_Process", std::move(p));
}

// Name holds the switch's identifier and ElementName its display name. An adapter's switch_id must
// equal sw.id for its object path to lead here; nothing checks this, and the switch may be added
// before or after the machines.
void HostBuilder::AddSwitch(const SwitchSpec& sw) {
  if (options_.current_namespace) {
    AddInstance(kV2, "Msvm_VirtualEthernetSwitch",
                {{"Caption", "Virtual Switch"}, {"Description", "Microsoft Virtual Switch"}, {"ElementName", sw.name},
                 {"Name", sw.id}, {"CreationClassName", "Msvm_VirtualEthernetSwitch"}, {"EnabledState", 2},
                 {"HealthState", 5}, {"Status", "OK"}, {"OperationalStatus", nullptr}});
  }
  if (options_.legacy_namespace) {
    AddInstance(kV1, "Msvm_VirtualSwitch",
                {{"Caption", "Virtual Switch"}, {"Description", "Microsoft Virtual Switch"}, {"ElementName", sw.name},
                 {"Name", sw.id}, {"CreationClassName", "Msvm_VirtualSwitch"}, {"EnabledState", 2},
                 {"HealthState", 5}, {"ScopeOfResidence", ""}});
  }
}

void HostBuilder::AddVm(const VmSpec& vm) {
  // A copy is kept for BuildPdh, which needs the machine's name, processors and adapters when
  // Build is called.
  vms_.push_back(vm);
  if (options_.current_namespace) AddVmCurrent(vm);
  if (options_.legacy_namespace) AddVmLegacy(vm);
  for (const auto& d : vm.disks) {
    // A disk with file_bytes 0 still gets its WMI rows but no entry among the files. This is done
    // once here, not in the two namespace methods, because the file is the same for both.
    if (d.file_bytes) AddFile(d.path, d.file_bytes);
  }
}

// Writes a machine's v2 rows: the system itself, its settings, the exchange items, and its
// processors, disks and adapters. Settings rows are written for any state, and device rows only
// while the machine runs. The classes refer to each other by identifier text, so the suffixes
// built here must match those in the row helpers.
void HostBuilder::AddVmCurrent(const VmSpec& vm) {
  const std::string& id = vm.id;
  const std::string& h = options_.host_name;
  const bool running = Running(vm);
  const std::string root = BaseFolder(vm);
  // Unescaped, this reads \\HOST\root\virtualization\v2: and begins every object path this method
  // writes or passes on to a helper.
  const std::string pfx = "\\\\" + h + "\\root\\virtualization\\v2:";

  Json cs = {{"Caption", "Virtual Machine"}, {"Description", "Microsoft Virtual Machine"}, {"ElementName", vm.name},
             {"Name", id}, {"CreationClassName", "Msvm_ComputerSystem"},
             {"InstallDate", CimDateTime(2025, 3, 14, 9, 26, 53)}, {"EnabledState", vm.state},
             {"RequestedState", 12}, {"EnabledDefault", 2}, {"HealthState", 5},
             {"StatusDescriptions", Json::array({vm.status})}, {"OnTimeInMilliseconds", Text(running ? vm.uptime_ms : 0)},
             {"TimeOfLastStateChange", CimDateTime(2026, 1, 12, 6, 45, 0)}, {"ProcessID", nullptr},
             {"ReplicationMode", vm.replication ? vm.replication->mode : 0},
             {"ReplicationState", vm.replication ? vm.replication->state : 0},
             {"ReplicationHealth", vm.replication ? vm.replication->health : 0}, {"NumberOfNumaNodes", 1},
             {"EnhancedSessionModeState", 3}};
  // A running machine gets a process identifier between 1000 and 60999, taken from the hash of its
  // identifier. No Win32_Process row is added for it here. For other states the null set above
  // remains.
  if (running) cs["ProcessID"] = static_cast<int>(1000 + Fnv(id) % 60000);
  AddInstance(kV2, "Msvm_ComputerSystem", std::move(cs));

  // Settings: the realized configuration and the checkpoints.
  AddInstance(kV2, "Msvm_VirtualSystemSettingData",
              {{"InstanceID", "Microsoft:" + id}, {"Caption", "Virtual Machine Settings"},
               {"Description", "Active settings for the virtual machine."}, {"ElementName", vm.name},
               {"VirtualSystemIdentifier", id}, {"VirtualSystemType", "Microsoft:Hyper-V:System:Realized"},
               {"VirtualSystemSubType", Sprintf("Microsoft:Hyper-V:SubType:%d", vm.generation)},
               {"ConfigurationID", id}, {"ConfigurationDataRoot", root},
               {"ConfigurationFile", "Virtual Machines\\" + id + ".vmcx"}, {"SnapshotDataRoot", root},
               {"SuspendDataRoot", root}, {"CreationTime", CimDateTime(2025, 3, 14, 9, 26, 53)},
               {"Parent", nullptr}, {"Version", "9.0"}, {"IsSaved", vm.state == 6}, {"Notes", Json::array({""})}});
  for (const auto& c : vm.checkpoints) {
    Json parent = nullptr;
    // A checkpoint without a parent gets a null Parent, not an empty path. Otherwise the path
    // repeats the InstanceID given to the parent checkpoint's row, so parent_id must be the id of
    // a checkpoint.
    if (!c.parent_id.empty()) {
      parent = pfx + "Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:" + c.parent_id + "\"";
    }
    AddInstance(kV2, "Msvm_VirtualSystemSettingData",
                {{"InstanceID", "Microsoft:" + c.id}, {"Caption", "Virtual Machine Settings"},
                 {"Description", "Checkpoint settings for the virtual machine."}, {"ElementName", c.name},
                 {"VirtualSystemIdentifier", id}, {"VirtualSystemType", "Microsoft:Hyper-V:Snapshot:Realized"},
                 {"VirtualSystemSubType", Sprintf("Microsoft:Hyper-V:SubType:%d", vm.generation)},
                 {"ConfigurationID", c.id}, {"ConfigurationDataRoot", root},
                 {"ConfigurationFile", "Snapshots\\" + c.id + ".vmcx"}, {"SnapshotDataRoot", root},
                 {"SuspendDataRoot", root}, {"CreationTime", c.created}, {"Parent", parent}, {"Version", "9.0"},
                 {"IsSaved", false}, {"Notes", Json::array({""})}});
    // A checkpoint's configuration is two files, the second half the size of the first:
    // config_bytes of 4096 gives a .vmcx of 4096 and a .VMRS of 2048. With 0 neither is listed.
    if (c.config_bytes) {
      AddFile(root + "\\Snapshots\\" + c.id + ".vmcx", c.config_bytes);
      AddFile(root + "\\Snapshots\\" + c.id + ".VMRS", c.config_bytes / 2);
    }
    // The difference file is named after the machine's first disk, so a machine without disks gets
    // none. However many disks there are, one file carries the whole of disk_bytes.
    if (c.disk_bytes && !vm.disks.empty()) {
      // Takes the file name out of the path, then cuts it at its first dot: C:\VMs\web\web.os.vhdx
      // gives web. A path without a back-slash is used whole, because npos + 1 wraps to 0, and a
      // name without a dot is kept as it is.
      std::string base = vm.disks[0].path.substr(vm.disks[0].path.find_last_of('\\') + 1);
      base = base.substr(0, base.find('.'));
      AddFile(root + "\\Snapshots\\Disks\\" + base + "_" + c.id + ".avhdx", c.disk_bytes);
    }
  }

  AddInstance(kV2, "Msvm_MemorySettingData", MemoryRowV2(vm, id));

  // KVP exchange: the component exists for every machine; items only while it runs.
  Json intrinsic = Json::array(), exchange = Json::array();
  // A real_size host hands over the complete list, including items with empty data. The smaller
  // host writes only the values the spec has, plus two fixed ones, and a machine that is not
  // running keeps both arrays empty.
  if (running && options_.real_size) {
    intrinsic = IntrinsicItems(vm);
  } else if (running) {
    if (!vm.fqdn.empty()) intrinsic.push_back(KvpItemXml("FullyQualifiedDomainName", vm.fqdn));
    if (!vm.os_name.empty()) intrinsic.push_back(KvpItemXml("OSName", vm.os_name));
    if (!vm.os_version.empty()) intrinsic.push_back(KvpItemXml("OSVersion", vm.os_version));
    if (!vm.os_build.empty()) intrinsic.push_back(KvpItemXml("OSBuildNumber", vm.os_build));
    intrinsic.push_back(KvpItemXml("ProcessorArchitecture", "9"));
    intrinsic.push_back(KvpItemXml("IntegrationServicesVersion", "10.0.17763.1"));
  }
  if (running) {
    // These items go to the guest's own list and not the intrinsic one, with source 1. They are
    // written for both host sizes, the endpoint identifier last, and an empty identifier gives no
    // item.
    for (const auto& [k, v] : vm.guest_items) exchange.push_back(KvpItemXml(k, v, 1));
    if (!vm.endpoint_id.empty()) exchange.push_back(KvpItemXml("QuendaloriaID", vm.endpoint_id, 1));
  }
  // The DeviceID equals the InstanceID of the exchange settings row written by the loop below at
  // index 1. EnabledState here follows whether the machine runs, while the settings row follows
  // vm.services.
  AddInstance(kV2, "Msvm_KvpExchangeComponent",
              {{"Caption", "Key-Value Pair Exchange"}, {"ElementName", "Key-Value Pair Exchange"},
               {"Name", "Key-Value Pair Exchange"}, {"DeviceID", "Microsoft:" + id + "\\" + kServiceIds[1]},
               {"SystemName", id}, {"SystemCreationClassName", "Msvm_ComputerSystem"},
               {"CreationClassName", "Msvm_KvpExchangeComponent"}, {"EnabledState", running ? 2 : 3},
               {"HealthState", 5}, {"GuestIntrinsicExchangeItems", intrinsic}, {"GuestExchangeItems", exchange},
               {"GuestDescription", nullptr}});

  // One settings row per integration service, whatever the machine's state. A service that is
  // switched off keeps its row with EnabledState 3.
  for (int i = 0; i < 6; ++i) {
    AddInstance(kV2, kServiceClasses[i],
                {{"InstanceID", "Microsoft:" + id + "\\" + kServiceIds[i]}, {"Caption", kServiceNames[i]},
                 {"ElementName", kServiceNames[i]}, {"ResourceType", 5},
                 {"ResourceSubType", Sprintf("Microsoft:Hyper-V:%s", kServiceNames[i])},
                 {"EnabledState", vm.services[i] ? 2 : 3}});
  }

  // Devices of a running machine.
  if (running) {
    // All processors of a machine share one hashed identifier and differ in the number after it.
    // AddVmLegacy uses the same seed, so the DeviceID is equal in both namespaces. The load is a
    // Sample value with its fraction cut off, fixed for a given seed.
    for (int p = 0; p < vm.vcpus; ++p) {
      AddInstance(kV2, "Msvm_Processor",
                  {{"Caption", "Processor"}, {"ElementName", "Processor"}, {"Name", "Processor"},
                   {"DeviceID", Sprintf("Microsoft:%s\\%d", FakeGuid(id + "cpu"), p)}, {"SystemName", id},
                   {"SystemCreationClassName", "Msvm_ComputerSystem"}, {"CreationClassName", "Msvm_Processor"},
                   {"EnabledState", 2}, {"HealthState", 5},
                   {"LoadPercentage", static_cast<int>(Sample(id + std::to_string(p), 0, 100))},
                   {"CurrentClockSpeed", 2300}});
    }
  }
  for (std::size_t d = 0; d < vm.disks.size(); ++d) {
    const auto& disk = vm.disks[d];
    const std::string addr = DiskAddress(vm, d);
    // The disk device exists only while the machine runs, and its DeviceID is the same text as the
    // InstanceID of the storage settings row. A disk of 10737418240 bytes has 20971520 blocks of
    // 512 bytes.
    if (running) {
      AddInstance(kV2, "Msvm_LogicalDisk",
                  {{"Caption", "Hard Disk Image"}, {"ElementName", "Hard Disk Image"}, {"Name", disk.path},
                   {"DeviceID", "Microsoft:" + id + "\\" + addr + "\\L"}, {"SystemName", id},
                   {"SystemCreationClassName", "Msvm_ComputerSystem"}, {"CreationClassName", "Msvm_LogicalDisk"},
                   {"EnabledState", 2}, {"HealthState", 5}, {"BlockSize", "512"},
                   {"NumberOfBlocks", Text(disk.capacity_bytes / 512)}});
    }
    if (options_.real_size) AddInstance(kV2, "Msvm_ResourceAllocationSettingData", DriveRowV2(d, id, addr));
    AddInstance(kV2, "Msvm_StorageAllocationSettingData", StorageRowV2(pfx, disk, id, addr));
  }

  for (const auto& a : vm.adapters) {
    const char* port_class = a.legacy ? "Msvm_EmulatedEthernetPort" : "Msvm_SyntheticEthernetPort";
    const char* kind = AdapterKind(a);
    // The base of a chain of identifiers: the port settings use it as it is, the allocation adds
    // \C, and the VLAN row adds its own part after that. Each level can thus be found by the
    // prefix of the one before.
    const std::string setting_id = "Microsoft:" + id + "\\" + a.id;
    if (running) {
      AddInstance(kV2, port_class,
                  {{"Caption", kind}, {"ElementName", kind}, {"Name", kind}, {"DeviceID", "Microsoft:" + a.id},
                   {"SystemName", id}, {"SystemCreationClassName", "Msvm_ComputerSystem"},
                   {"CreationClassName", port_class}, {"PermanentAddress", a.mac},
                   {"NetworkAddresses", Json::array({a.mac})}, {"EnabledState", 2}, {"HealthState", 5},
                   {"Speed", "10000000000"}, {"MaxSpeed", "10000000000"}, {"LinkTechnology", 2}});
      // The addresses the guest reports, only for a running machine. An adapter without addresses
      // still gets its row, with an empty array.
      Json ips = Json::array();
      for (const auto& ip : a.addresses) ips.push_back(ip);
      AddInstance(kV2, "Msvm_GuestNetworkAdapterConfiguration",
                  {{"InstanceID", "Microsoft:GuestNetwork\\" + id + "\\" + a.id}, {"ElementName", kind},
                   {"IPAddresses", ips}, {"DHCPEnabled", false}, {"ProtocolIFType", 4098}});
    }
    AddInstance(kV2, PortSettingClass(a), PortSettingRowV2(a, setting_id));
    // Must be the text PortAllocationRowV2 writes as its InstanceID, because the VLAN row belongs
    // to that allocation.
    const std::string alloc_id = setting_id + "\\C";
    AddInstance(kV2, "Msvm_EthernetPortAllocationSettingData", PortAllocationRowV2(pfx, a, setting_id));
    // A vlan of 0 means untagged and gives no row at all. Otherwise the row describes access mode
    // with this number.
    if (a.vlan) {
      AddInstance(kV2, "Msvm_EthernetSwitchPortVlanSettingData",
                  {{"InstanceID", alloc_id + "\\952C5004-4465-451C-8CB8-FA9AB382B773"},
                   {"Caption", "Ethernet Switch Port VLAN Settings"}, {"ElementName", "Ethernet Switch Port VLAN Settings"},
                   {"AccessVlanId", a.vlan}, {"NativeVlanId", 0}, {"OperationMode", 1}, {"PrivateVlanMode", 0},
                   {"PrimaryVlanId", 0}, {"SecondaryVlanId", 0}});
    }
  }

  // Both rows exist only for a replicated machine, and the state and health repeat what its system
  // row already shows. The relationship number ends the first InstanceID, as in Microsoft:<id>\0
  // for relationship 0.
  if (vm.replication) {
    const auto& r = *vm.replication;
    AddInstance(kV2, "Msvm_ReplicationRelationship",
                {{"InstanceID", Sprintf("Microsoft:%s\\%d", id, r.relationship)}, {"Caption", "Replication Relationship"},
                 {"ElementName", vm.name}, {"ReplicationState", r.state}, {"ReplicationHealth", r.health},
                 {"LastReplicationTime", r.last_time}, {"LastReplicationType", 2},
                 {"LastApplicationConsistentReplicationTime", CimDateTime(1601, 1, 1, 0, 0, 0)},
                 {"FailedOverReplicationType", 0}});
    AddInstance(kV2, "Msvm_ReplicationSettingData",
                {{"InstanceID", "Microsoft:" + id}, {"Caption", "Replication Settings"}, {"ElementName", vm.name},
                 {"VirtualSystemIdentifier", id}, {"ReplicationInterval", r.interval_sec},
                 {"PrimaryHostSystem", r.primary_host}, {"RecoveryHostSystem", r.recovery_host},
                 {"PrimaryConnectionPoint", r.primary_host}, {"RecoveryConnectionPoint", r.recovery_host},
                 {"RecoveryServerPortNumber", r.port}, {"AuthenticationType", r.authentication},
                 {"CompressionEnabled", true}});
  }
  if (options_.real_size) AddCheckpointCopies(vm, /*current=*/true);
}

// The v1 counterpart of AddVmCurrent. It fills in fewer properties, and sets the active
// configuration apart from snapshots by a number in SettingType.
void HostBuilder::AddVmLegacy(const VmSpec& vm) {
  const std::string& id = vm.id;
  const std::string& h = options_.host_name;
  const bool running = Running(vm);
  const std::string root = BaseFolder(vm);
  const std::string pfx = "\\\\" + h + "\\root\\virtualization:";

  AddInstance(kV1, "Msvm_ComputerSystem",
              {{"Caption", "Virtual Machine"}, {"Description", "Microsoft Virtual Machine"}, {"ElementName", vm.name},
               {"Name", id}, {"CreationClassName", "Msvm_ComputerSystem"}, {"EnabledState", vm.state},
               {"HealthState", 5}, {"StatusDescriptions", Json::array({vm.status})},
               {"OnTimeInMilliseconds", Text(running ? vm.uptime_ms : 0)}});
  // SettingType 3 marks the active settings and 5 the snapshots in the loop below. Both kinds
  // carry the machine's identifier in SystemName.
  AddInstance(kV1, "Msvm_VirtualSystemSettingData",
              {{"InstanceID", "Microsoft:" + id}, {"Caption", "Virtual Machine Settings"},
               {"Description", "Active settings for the virtual machine."}, {"ElementName", vm.name},
               {"SystemName", id}, {"SettingType", 3}, {"VirtualSystemType", "301"},
               {"CreationTime", CimDateTime(2012, 6, 1, 10, 0, 0)}, {"Parent", nullptr}});
  for (const auto& c : vm.checkpoints) {
    Json parent = nullptr;
    if (!c.parent_id.empty()) parent = pfx + "Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:" + c.parent_id + "\"";
    AddInstance(kV1, "Msvm_VirtualSystemSettingData",
                {{"InstanceID", "Microsoft:" + c.id}, {"Caption", "Virtual Machine Settings"},
                 {"Description", "Snapshot settings for the virtual machine."}, {"ElementName", c.name},
                 {"SystemName", id}, {"SettingType", 5}, {"VirtualSystemType", "301"}, {"CreationTime", c.created},
                 {"Parent", parent}});
  }
  // With the current namespace present, AddVmCurrent has already listed files for these
  // checkpoints in the newer layout, so the legacy files are added only for a host that has v1
  // alone.
  if (!options_.current_namespace) {
    // The legacy snapshot folder: <SnapshotDataRoot>\Snapshots, files named by the snapshot id.
    for (const auto& c : vm.checkpoints) {
      if (c.config_bytes) AddFile(root + "\\Snapshots\\" + c.id + ".xml", c.config_bytes);
      // The disk file lies in a folder named after the snapshot, and takes its own name from the
      // snapshot too. The machine's disks are not consulted, so unlike in v2 it is listed even
      // when the spec has none.
      if (c.disk_bytes) AddFile(root + "\\Snapshots\\" + c.id + "\\" + c.id + ".avhd", c.disk_bytes);
    }
  }
  // In v1 the folders stand in this separate class, one row for each machine, and not in the
  // settings row as in v2.
  AddInstance(kV1, "Msvm_VirtualSystemGlobalSettingData",
              {{"InstanceID", "Microsoft:" + id}, {"Caption", "Virtual Machine Global Settings"},
               {"ElementName", vm.name}, {"SystemName", id}, {"SnapshotDataRoot", root}, {"ExternalDataRoot", root},
               {"AutomaticStartupAction", 1}, {"AutomaticShutdownAction", 1}});
  AddInstance(kV1, "Msvm_MemorySettingData", MemoryRowV1(vm, id));
  Json intrinsic = Json::array(), exchange = Json::array();
  if (running && options_.real_size) {
    intrinsic = IntrinsicItems(vm);
  } else if (running) {
    // The smaller list in v1 has no domain name, architecture or integration services version, so
    // a machine without operating system data hands over an empty array.
    if (!vm.os_name.empty()) intrinsic.push_back(KvpItemXml("OSName", vm.os_name));
    if (!vm.os_version.empty()) intrinsic.push_back(KvpItemXml("OSVersion", vm.os_version));
    if (!vm.os_build.empty()) intrinsic.push_back(KvpItemXml("OSBuildNumber", vm.os_build));
  }
  // The spec's guest_items are not written in v1; the endpoint identifier is the only item of the
  // guest's own list here.
  if (running && !vm.endpoint_id.empty()) exchange.push_back(KvpItemXml("QuendaloriaID", vm.endpoint_id, 1));
  AddInstance(kV1, "Msvm_KvpExchangeComponent",
              {{"Caption", "Key-Value Pair Exchange"}, {"ElementName", "Key-Value Pair Exchange"},
               {"Name", "Key-Value Pair Exchange"}, {"SystemName", id}, {"EnabledState", running ? 2 : 3},
               {"GuestIntrinsicExchangeItems", intrinsic}, {"GuestExchangeItems", exchange}});
  // Five rows, in line with the classes Schemas declares for v1; vm.services[5] has no effect in
  // this namespace.
  for (int i = 0; i < 5; ++i) {
    AddInstance(kV1, kServiceClasses[i],
                {{"InstanceID", "Microsoft:" + id + "\\" + kServiceIds[i]}, {"Caption", kServiceNames[i]},
                 {"ElementName", kServiceNames[i]}, {"ResourceType", 5}, {"EnabledState", vm.services[i] ? 2 : 3}});
  }
  if (running) {
    for (int p = 0; p < vm.vcpus; ++p) {
      AddInstance(kV1, "Msvm_Processor",
                  {{"Caption", "Processor"}, {"ElementName", "Processor"}, {"Name", "Processor"},
                   {"DeviceID", Sprintf("Microsoft:%s\\%d", FakeGuid(id + "cpu"), p)}, {"SystemName", id},
                   {"EnabledState", 2}});
    }
  }
  for (std::size_t d = 0; d < vm.disks.size(); ++d) {
    const auto& disk = vm.disks[d];
    const std::string addr = DiskAddressV1(vm, d);
    // As in v2, the device row needs a running machine and its DeviceID equals the InstanceID of
    // the settings row, but the address comes from DiskAddressV1.
    if (running) {
      AddInstance(kV1, "Msvm_LogicalDisk",
                  {{"Caption", "Hard Disk Image"}, {"ElementName", "Hard Disk Image"}, {"Name", disk.path},
                   {"DeviceID", "Microsoft:" + id + "\\" + addr + "\\L"}, {"SystemName", id}, {"BlockSize", "512"},
                   {"NumberOfBlocks", Text(disk.capacity_bytes / 512)}});
    }
    AddInstance(kV1, "Msvm_ResourceAllocationSettingData", DiskRowV1(disk, id, addr));
  }
  for (const auto& a : vm.adapters) {
    const char* port_class = a.legacy ? "Msvm_EmulatedEthernetPort" : "Msvm_SyntheticEthernetPort";
    const char* kind = AdapterKind(a);
    const std::string port_id = SwitchPortId(vm, a);
    if (running) {
      AddInstance(kV1, port_class,
                  {{"Caption", kind}, {"ElementName", kind}, {"Name", kind}, {"DeviceID", "Microsoft:" + a.id},
                   {"SystemName", id}, {"CreationClassName", port_class}, {"PermanentAddress", a.mac},
                   {"EnabledState", 2}});
    }
    // The port belongs to the switch, so its SystemName is the switch's identifier and not the
    // machine's. It is there whenever the adapter is connected, even if the machine is stopped,
    // because the settings row below points to it in any state.
    if (!a.switch_id.empty()) {
      AddInstance(kV1, "Msvm_SwitchPort",
                  {{"Caption", "Switch Port"}, {"ElementName", port_id}, {"Name", port_id},
                   {"SystemName", a.switch_id}, {"SystemCreationClassName", "Msvm_VirtualSwitch"},
                   {"CreationClassName", "Msvm_SwitchPort"}, {"EnabledState", 2}});
      // The VLAN settings hang off the port and are found by its identifier, so in v1 an adapter
      // without a switch gets no VLAN row even if the spec has a number. In v2 the row depends on
      // the number alone.
      if (a.vlan) {
        AddInstance(kV1, "Msvm_VLANEndpointSettingData",
                    {{"InstanceID", "Microsoft:" + port_id}, {"Caption", "VLAN Endpoint Settings"},
                     {"ElementName", port_id}, {"AccessVLAN", a.vlan}, {"NativeVLAN", 0}});
      }
    }
    AddInstance(kV1, PortSettingClass(a), PortSettingRowV1(a, id, ConnectionV1(pfx, vm, a)));
  }
  if (options_.real_size) AddCheckpointCopies(vm, /*current=*/false);
}

// A checkpoint holds its own copy of the machine's memory, storage and port settings, with
// identifiers under the checkpoint's (so the machine's own "InstanceID LIKE '%<id>%'" and
// "Parent LIKE '%<id>...%'" conditions do not select them); the port settings keep the
// adapter's address.
void HostBuilder::AddCheckpointCopies(const VmSpec& vm, bool current) {
  // The prefix has to match the namespace the rows go into, since the object paths in the copies
  // are built from it.
  const std::string pfx = "\\\\" + options_.host_name + (current ? "\\root\\virtualization\\v2:" : "\\root\\virtualization:");
  for (const auto& c : vm.checkpoints) {
    // In v2 each checkpoint adds one memory row, two rows per disk and two per adapter; in v1 one
    // memory row, one per disk and one per adapter. With two disks, one adapter and three
    // checkpoints that makes 21 rows in v2 and 12 in v1. VLAN rows are not copied.
    if (current) {
      AddInstance(kV2, "Msvm_MemorySettingData", MemoryRowV2(vm, c.id));
      for (std::size_t d = 0; d < vm.disks.size(); ++d) {
        // The address is built from the machine, so only the owner part of the identifiers
        // changes. Passing the same owner and address to both helpers keeps the copied image's
        // Parent pointing at the copied drive.
        const std::string addr = DiskAddress(vm, d);
        AddInstance(kV2, "Msvm_ResourceAllocationSettingData", DriveRowV2(d, c.id, addr));
        AddInstance(kV2, "Msvm_StorageAllocationSettingData", StorageRowV2(pfx, vm.disks[d], c.id, addr));
      }
      for (const auto& a : vm.adapters) {
        const std::string setting_id = "Microsoft:" + c.id + "\\" + a.id;
        AddInstance(kV2, PortSettingClass(a), PortSettingRowV2(a, setting_id));
        AddInstance(kV2, "Msvm_EthernetPortAllocationSettingData", PortAllocationRowV2(pfx, a, setting_id));
      }
    } else {
      AddInstance(kV1, "Msvm_MemorySettingData", MemoryRowV1(vm, c.id));
      for (std::size_t d = 0; d < vm.disks.size(); ++d) {
        AddInstance(kV1, "Msvm_ResourceAllocationSettingData", DiskRowV1(vm.disks[d], c.id, DiskAddressV1(vm, d)));
      }
      for (const auto& a : vm.adapters) {
        // The connection is the machine's own, so the copy refers to the existing switch port and
        // no new port row is needed.
        AddInstance(kV1, PortSettingClass(a), PortSettingRowV1(a, c.id, ConnectionV1(pfx, vm, a)));
      }
    }
  }
}

// The intrinsic items a running guest of a real host hands over (the operating system's,
// the integration services' and the addresses), the plugin's three among them.
Json HostBuilder::IntrinsicItems(const VmSpec& vm) const {
  // The guest counts as Windows when the spec has a build number. That one test selects the
  // version, platform, edition and service values below.
  const bool windows = !vm.os_build.empty();
  std::string v4, v6;
  for (const auto& a : vm.adapters) {
    for (const auto& ip : a.addresses) {
      std::string& list = ip.find(':') == std::string::npos ? v4 : v6;
      list += (list.empty() ? "" : ";") + ip;
    }
  }
  // The text before the first dot, so 10.0.17763 gives 10. A version without a dot is used whole,
  // and an empty one stays empty. Other guests get a fixed 5, paired with minor version 15 below.
  const std::string major = windows ? vm.os_version.substr(0, vm.os_version.find('.')) : "5";
  // The order here is the order of the items in the row. Unlike the shorter list of a smaller
  // host, a value missing from the spec is kept as an item with empty data. The remote desktop
  // address is the first IPv4 address, or empty when there is none.
  const std::vector<std::pair<std::string, std::string>> items = {
      {"FullyQualifiedDomainName", vm.fqdn},
      {"OSName", vm.os_name},
      {"OSVersion", vm.os_version},
      {"CSDVersion", ""},
      {"OSMajorVersion", major},
      {"OSMinorVersion", windows ? "0" : "15"},
      // A guest without a build number (the generator's Linux guests) reports its
      // distribution instead; the build number is one of the items the plugin reads.
      {windows ? "OSBuildNumber" : "OSDistributionName", windows ? vm.os_build : vm.os_name},
      {"OSPlatformId", windows ? "2" : "100"},
      {"ServicePackMajor", "0"},
      {"ServicePackMinor", "0"},
      {"SuiteMask", windows ? "400" : "0"},
      {"ProductType", windows ? "3" : "0"},
      {"OSEditionId", windows ? "8" : "0"},
      {"ProcessorArchitecture", "9"},
      {"IntegrationServicesVersion", windows ? "10.0.17763.1" : "3.1"},
      {"NetworkAddressIPv4", v4},
      {"NetworkAddressIPv6", v6},
      {"RDPAddressIPv4", v4.substr(0, v4.find(';'))},
  };
  Json out = Json::array();
  for (const auto& [name, data] : items) out.push_back(RealKvpItemXml(name, data));
  return out;
}

// Declares the cluster classes and fills them, so only a host on which this was called has the
// cluster namespace. Call it once: a second call would reset the cluster classes but append the
// volumes again to Win32_Volume and csvs_.
void HostBuilder::SetCluster(const ClusterSpec& cluster) {
  auto& wmi = doc_["wmi"];
  // In these nested braces a list of plain strings becomes a JSON array, while a list made up of
  // pairs that start with a string becomes an object. That is why the property names end up as an
  // array inside the class object.
  wmi[kCluster]["MSCluster_Cluster"] = {
      {"properties", {"Name", "QuorumType", "QuorumPath", "Description", "Fqdn", "SharedVolumesRoot"}},
      {"instances", Json::array()}};
  wmi[kCluster]["MSCluster_Node"] = {{"properties", {"Name", "State", "Id", "NodeWeight", "Description"}},
                                     {"instances", Json::array()}};
  wmi[kCluster]["MSCluster_Resource"] = {
      {"properties", {"Name", "State", "Type", "OwnerGroup", "OwnerNode", "Description"}},
      {"instances", Json::array()}};
  wmi[kCluster]["MSCluster_ClusterSharedVolume"] = {
      {"properties", {"Name", "VolumeName", "Id", "OwnerNode", "FaultState"}}, {"instances", Json::array()}};
  AddInstance(kCluster, "MSCluster_Cluster",
              {{"Name", cluster.name}, {"QuorumType", cluster.quorum_type}, {"QuorumPath", "Cluster Disk Witness"},
               {"Description", ""}, {"Fqdn", cluster.name + ".contoso.local"},
               {"SharedVolumesRoot", "C:\\ClusterStorage"}});
  for (std::size_t i = 0; i < cluster.nodes.size(); ++i) {
    const auto& n = cluster.nodes[i];
    // Node identifiers are text and count from 1, so the first node gets "1".
    AddInstance(kCluster, "MSCluster_Node",
                {{"Name", n.name}, {"State", n.state}, {"Id", std::to_string(i + 1)}, {"NodeWeight", 1}});
  }
  for (const auto& r : cluster.resources) {
    AddInstance(kCluster, "MSCluster_Resource",
                {{"Name", r.name}, {"State", r.state}, {"Type", r.type}, {"OwnerGroup", "Cluster Group"},
                 {"OwnerNode", cluster.nodes.empty() ? "" : cluster.nodes[0].name}});
  }
  for (std::size_t i = 0; i < cluster.csvs.size(); ++i) {
    const auto& c = cluster.csvs[i];
    // The same volume path is the VolumeName of the cluster row and the DeviceID of the
    // Win32_Volume row, which is how a reader of the two classes can bring them together.
    const std::string volume = "\\\\?\\Volume{" + c.volume_guid + "}\\";
    // Ownership goes round the nodes by volume index: with two nodes the first three volumes
    // belong to the first, second and first. Testing for an empty node list first also avoids a
    // modulo by zero.
    AddInstance(kCluster, "MSCluster_ClusterSharedVolume",
                {{"Name", c.name}, {"VolumeName", volume}, {"Id", FakeGuid(c.name)},
                 {"OwnerNode", cluster.nodes.empty() ? "" : cluster.nodes[i % cluster.nodes.size()].name},
                 {"FaultState", 0}});
    // The mount folders are numbered from 1 in the order of the spec. BuildPdh numbers the counter
    // instances in the same way from csvs_, so Volume1 means the same volume in both places.
    AddInstance(kCimv2, "Win32_Volume",
                {{"DeviceID", volume}, {"Name", Sprintf("C:\\ClusterStorage\\Volume%d\\", i + 1)},
                 {"Caption", Sprintf("C:\\ClusterStorage\\Volume%d\\", i + 1)}, {"Label", c.label},
                 {"DriveLetter", nullptr}, {"FileSystem", "CSVFS"}, {"Capacity", Text(c.capacity)},
                 {"FreeSpace", Text(c.free)}, {"BlockSize", "4096"}, {"DriveType", 3}});
    csvs_.push_back(c);
  }
}

void HostBuilder::AddIscsiTarget(const IscsiSpec& target) {
  Json devices = Json::array();
  for (const auto& lun : target.luns) {
    // A disk_index of 0 asks for the next free number from the counter, which stays unchanged when
    // an index is given. A caller who mixes both has to choose numbers the counter will not hand
    // out, and index 0 belongs to the local disk.
    const int index = lun.disk_index ? lun.disk_index : next_lun_index_++;
    char instance_text[40];
    // The hash of the target name and the disk index make the instance part unique per target and
    // disk. Index 7 ends it in &0&000007.
    std::snprintf(instance_text, sizeof instance_text, "1&%08x&0&%06d",
                  static_cast<unsigned>(Fnv(target.target_name) & 0xFFFFFFFF), index);
    const std::string instance = instance_text;
    // The session's device path and the PNPDeviceID of the disk row spell the same device
    // differently: lower case with # between the parts, and upper case with back-slashes. They can
    // be matched because both contain the same instance text.
    devices.push_back("\\\\?\\scsi#disk&ven_msft&prod_virtual_hd#" + instance +
                      "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
    AddInstance(kCimv2, "Win32_DiskDrive",
                {{"DeviceID", Sprintf("\\\\.\\PHYSICALDRIVE%d", index)}, {"Name", Sprintf("\\\\.\\PHYSICALDRIVE%d", index)},
                 {"Caption", lun.model}, {"Model", lun.model}, {"Index", index},
                 {"PNPDeviceID", "SCSI\\DISK&VEN_MSFT&PROD_VIRTUAL_HD\\" + Upper(instance)},
                 {"InterfaceType", "SCSI"}, {"MediaType", "Fixed hard disk media"},
                 {"Partitions", static_cast<int>(lun.partition_types.size())}, {"Size", Text(lun.size)},
                 {"Status", "OK"}});
    // Each partition gets an equal share of the disk after dividing by one more than their number,
    // so three partitions on 100 GB have 25 GB each and 25 GB stay unassigned. Disk and partition
    // are tied by the index in the name and in DiskIndex.
    for (std::size_t p = 0; p < lun.partition_types.size(); ++p) {
      const std::string name = Sprintf("Disk #%d, Partition #%d", index, p);
      AddInstance(kCimv2, "Win32_DiskPartition",
                  {{"DeviceID", name}, {"Name", name}, {"DiskIndex", index}, {"Index", static_cast<int>(p)},
                   {"Type", lun.partition_types[p]}, {"Size", Text(lun.size / (lun.partition_types.size() + 1))},
                   {"BootPartition", false}});
    }
  }
  // The target is recorded with its session and devices whether it is connected or not. The
  // session is an array of the two adapter numbers, in this order.
  doc_["iscsi"]["targets"].push_back({{"targetName", target.target_name},
                                      {"session", {target.adapter_unique, target.adapter_specific}},
                                      {"devices", devices}});
  // The connection row exists only for a connected target. Its ConnectionId joins the same two
  // numbers with a hyphen, so it can be matched to the session above, and its InstanceName ends
  // with the target name.
  if (target.connected) {
    AddInstance(kWmi, "MSiSCSI_ConnectionStatistics",
                {{"InstanceName", "ROOT\\ISCSIPRT\\0000_0 " + target.target_name}, {"Active", true},
                 {"ConnectionId", Text(target.adapter_unique) + "-" + Text(target.adapter_specific)},
                 {"CID", 1}, {"BytesSent", "81234432"}, {"BytesReceived", "912834560"},
                 {"PDUCommandsSent", "20311"}, {"PDUResponsesReceived", "20311"}});
  }
}

// Maps a key to a fixed value between lo and hi, with the seed mixed into the starting state, so
// another seed gives other values for the same keys. If the hash modulo 1000000 is 250000, the
// range 20 to 120 gives 45.
double HostBuilder::Sample(std::string_view key, double lo, double hi) const {
  const std::uint64_t h = Fnv(key, 1469598103934665603ull ^ options_.seed);
  const double unit = static_cast<double>(h % 1000000) / 1000000.0;
  // Rounds to three decimals. A narrow range such as 0 to 0.02 therefore has only 21 possible
  // values, and rounding up can reach hi itself.
  return std::round((lo + (hi - lo) * unit) * 1000.0) / 1000.0;
}

// Makes the counter section from the options and from the machines and cluster volumes recorded so
// far. It changes nothing in the builder.
Json HostBuilder::BuildPdh() const {
  Json pdh = Json::object();
  // Adds one counter object to pdh, with a sampled value for each pair of counter and instance.
  auto object = [&](const std::string& name, const std::vector<std::string>& instances,
                    const std::vector<std::pair<std::string, std::pair<double, double>>>& counters) {
    Json o;
    o["instances"] = instances;
    o["counters"] = Json::object();
    for (const auto& [counter, range] : counters) {
      Json values = Json::object();
      // An object without instances, such as Memory, stores its single value under an empty
      // instance name. The adapter and dynamic memory objects do the same when their lists are
      // empty because no machine runs.
      if (instances.empty()) values[""] = Sample(name + counter, range.first, range.second);
      // The key joins object, counter and instance, so each value is drawn on its own. The figure
      // for _Total is therefore not the sum or average of the others, and total and guest run
      // times are not related either.
      for (const auto& i : instances) values[i] = Sample(name + counter + i, range.first, range.second);
      o["counters"][counter] = values;
    }
    pdh[name] = o;
  };
  std::vector<std::string> lps = {"_Total"}, rvps = {"_Total"}, cpus = {"_Total"};
  for (int i = 0; i < options_.logical_processors; ++i) {
    lps.push_back(Sprintf("Hv LP %d", i));
    rvps.push_back(Sprintf("Root VP %d", i));
    cpus.push_back(std::to_string(i));
  }
  std::vector<std::string> vps = {"_Total"}, nics, dm_vms;
  for (const auto& vm : vms_) {
    // A machine that is not running has no processor, adapter or memory instances, in step with
    // the device rows it lacks in WMI.
    if (!Running(vm)) continue;
    // The instance name is made of the machine's name, not its identifier, as in web01:Hv VP 0.
    // Two running machines with the same name would therefore give equal instance names.
    for (int p = 0; p < vm.vcpus; ++p) vps.push_back(Sprintf("%s:Hv VP %d", vm.name, p));
    for (const auto& a : vm.adapters) {
      // Joins machine name, adapter kind, adapter identifier and a hashed identifier. The kind
      // must stay the same text AdapterKind gives for the WMI rows.
      nics.push_back(Sprintf("%s_%s_%s--%s", vm.name, a.legacy ? "Legacy Network Adapter" : "Network Adapter", a.id, FakeGuid(a.id + "nic")));
    }
    dm_vms.push_back(vm.name);
  }
  object("Hyper-V Hypervisor Logical Processor", lps,
         {{"% Total Run Time", {0, 100}}, {"Context Switches/sec", {100, 40000}}, {"% Guest Run Time", {0, 80}},
          {"% Hypervisor Run Time", {0, 10}}});
  object("Hyper-V Hypervisor Root Virtual Processor", rvps, {{"% Guest Run Time", {0, 60}}, {"% Total Run Time", {0, 70}}});
  object("Hyper-V Hypervisor Virtual Processor", vps, {{"% Guest Run Time", {0, 100}}, {"% Total Run Time", {0, 100}}});
  object("Hyper-V Virtual Network Adapter", nics,
         {{"Bytes/sec", {0, 5e6}}, {"Bytes Received/sec", {0, 3e6}}, {"Bytes Sent/sec", {0, 2e6}}});
  object("Hyper-V Dynamic Memory Balancer", {"System Balancer"},
         {{"Available Memory", {20000, 140000}}, {"Average Pressure", {20, 90}}});
  object("Hyper-V Dynamic Memory VM", dm_vms,
         {{"Physical Memory", {512, 16384}}, {"Average Pressure", {20, 120}}, {"Guest Visible Physical Memory", {512, 16384}}});
  // The object is left out altogether on a host without cluster volumes, whereas calling object
  // with an empty list would give it a single value under an empty name.
  if (!csvs_.empty()) {
    std::vector<std::string> volumes;
    for (std::size_t i = 0; i < csvs_.size(); ++i) volumes.push_back(Sprintf("Volume%d", i + 1));
    object("Cluster CSV File System", volumes,
           {{"IO Write Avg. Queue Length", {0, 4}}, {"IO Read Latency", {0, 0.02}}, {"IO Write Latency", {0, 0.03}},
            {"Read Latency", {0, 0.02}}, {"Write Latency", {0, 0.03}}});
  }
  object("Processor", cpus, {{"% Processor Time", {0, 100}}, {"% Idle Time", {0, 100}}, {"Interrupts/sec", {100, 9000}}});
  object("Memory", {}, {{"Available MBytes", {20000, 140000}}, {"Committed Bytes", {1e10, 1.2e11}}, {"Pages/sec", {0, 500}}});
  object("LogicalDisk", {"_Total", "C:"}, {{"% Free Space", {10, 90}}, {"Avg. Disk sec/Read", {0, 0.02}}});
  // Values that change from one sampling to the next.
  pdh["Hyper-V Hypervisor Logical Processor"]["steps"] = {{"% Total Run Time", 0.25}, {"Context Switches/sec", 250}};
  // The object and counter names must be spelled exactly as in the calls above. Indexing with
  // another object name would create a new entry that has steps but no instances or counters.
  pdh["Processor"]["steps"] = {{"% Processor Time", 0.25}};
  pdh["Memory"]["steps"] = {{"Available MBytes", -64}};
  return pdh;
}

// Works on a copy and leaves the builder unchanged, so it can be called repeatedly, with more rows
// added in between. The counters have to be made here, not in the constructor, because they depend
// on the machines and volumes added since.
Json HostBuilder::Build() const {
  Json out = doc_;
  out["pdh"] = BuildPdh();
  return out;
}

}  // namespace hv::sim
