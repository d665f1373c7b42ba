// The inventory report: the one document the management service keeps about a Hyper-V
// host, its cluster and storage, and every virtual machine on it. A wire format: keys,
// field order, the fields left out when empty and the fields always written are fixed.
//
//   Inventory report;
//   report.HostType = "Hyper-V";
//   report.Host = Host{};                       // "host":{}
//   Result<std::string> text = json::Marshal(report);
//
// A reference field (a record or time that may be absent) is a std::optional; an absent
// one is left out, or written as null where the field is always written. Every record
// also prints itself with %v / %+v (Go-style, field names under %+v).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/json/record.h"
#include "lib/json/writer.h"
#include "lib/util/error.h"
#include "lib/util/format.h"
#include "lib/util/time.h"

namespace hv::model::inventory {

// An IP address, IPv4 kept in its IPv4-mapped IPv6 form. Written as text: dotted for IPv4
// and IPv4-mapped addresses, RFC 5952 (lower case, longest zero run compressed) otherwise.
struct IP {
  std::array<std::uint8_t, 16> bytes{};
  // Dotted IPv4 (four decimal parts, no leading zeros) or an IPv6 text form, also with an
  // embedded dotted IPv4 part; no zone suffix.
  static std::optional<IP> Parse(std::string_view text);
  bool IsIPv4Mapped() const;
  // Gives the canonical text, not the text that was parsed: "2001:DB8:0:0::1" comes back as
  // "2001:db8::1". Compare addresses by value or by this text, not by their input strings.
  std::string String() const;
  bool operator==(const IP&) const = default;
};

using HostType = std::string;
using SwitchType = std::string;

// Used by both ISCSI and Datastore, so a change to its fields or keys shows in both places of the
// report.
struct LUN {
  std::string DiskName;          // "diskName", omitted when empty
  std::int32_t NoOfPartition = 0;  // "noOfPartition", omitted when empty
  bool operator==(const LUN&) const = default;
};

// Owns its LUNs by value; a target without any loses the "luns" key altogether instead of showing
// an empty list.
struct ISCSI {
  std::string TargetName;  // "targetName"
  std::string Status;      // "status": "Connected" / "Inactive"
  std::vector<LUN> LUNs;   // "luns"
  bool operator==(const ISCSI&) const = default;
};

// Appears under the host's Storage and again in each Guest. The two are independent copies with no
// link between them; GUID and Name are the fields that can relate one to the other.
struct Datastore {
  std::string GUID;
  std::string Name;
  // Sizes are 64-bit because a 32-bit byte count ends at 4 GiB. They are left out when empty, so a
  // reader of the JSON can't tell a size of zero from one that was never set.
  std::uint64_t CapacityInBytes = 0;
  std::uint64_t CommittedBytes = 0;
  std::uint64_t UncommittedBytes = 0;
  std::string Type;
  // Left out when empty, so false and "not set" look the same to a reader, unlike flags such as
  // Network::IPEnabled that are always written.
  bool MultipleHostAccess = false;
  std::vector<LUN> LUNs;
  bool operator==(const Datastore&) const = default;
};

struct Storage {
  std::vector<ISCSI> ISCSIs;          // "iSCSIs"
  std::vector<Datastore> Datastores;  // "datastores"
  bool operator==(const Storage&) const = default;
};

// State is text rather than a number, which matters for omission: code 0 becomes "0", which is not
// empty and is still written, and a negative code such as "-1" keeps its sign. Only a state that
// was never filled in is left out.
struct ClusterState {
  std::string Name;
  std::string State;  // the resource state code as signed decimal text
  bool operator==(const ClusterState&) const = default;
};

// Same shape as ClusterState but a separate type, because the two codes come from different sets:
// one describes a resource, the other a node. Equal numbers need not mean the same thing.
struct ClusterNode {
  std::string Name;
  std::string State;  // the node state code as signed decimal text
  bool operator==(const ClusterNode&) const = default;
};

struct CSV {
  std::string Name;
  std::uint64_t CapacityInBytes = 0;
  std::uint64_t FreeSpaceInBytes = 0;
  std::string HostName;  // "hostname"
  bool operator==(const CSV&) const = default;
};

struct Cluster {
  std::string DataCenterName;
  std::string Name;
  // Has three outcomes on the wire: true, false and null. Code that reads it must check for a
  // value first, since a missing answer is not the same as false.
  std::optional<bool> HAEnabled;   // always written: null when absent
  std::int32_t FailOverLevel = 0;
  std::string HostMonitoring;
  std::string VMMonitoring;
  std::optional<bool> DPMEnabled;  // always written
  std::optional<bool> DRSEnabled;  // always written
  std::string DRSBehaviour;
  std::int32_t VMotionRate = 0;
  // Written even at zero, whereas a VMotionRate of zero disappears from the JSON.
  std::int32_t TotalVmotions = 0;  // always written
  std::string EVCMode;
  std::vector<ClusterState> States;
  std::string QuorumPolicy;
  std::vector<ClusterNode> Nodes;
  std::vector<CSV> CSVs;
  bool operator==(const Cluster&) const = default;
};

// TeamName and the two mode fields are plain strings, so an adapter outside a team just leaves
// them empty, and their keys then vanish from the output.
struct PhysicalNIC {
  std::string Key, Name, MAC, Description;
  std::int32_t IfIndex = 0;
  std::int32_t LinkSpeed = 0;
  std::string Status, TeamName, TeamingMode, LoadBalancingMode;
  bool operator==(const PhysicalNIC&) const = default;
};

struct PortGroup {
  std::string Key, Name;
  bool operator==(const PortGroup&) const = default;
};

// Although shaped like PortGroup, its second field is Value with the key "value", so the two are
// not interchangeable on the wire.
struct Uplink {
  std::string Key, Value;
  bool operator==(const Uplink&) const = default;
};

struct UplinkPortGroup {
  std::string Name;
  std::vector<Uplink> Uplinks;
  bool operator==(const UplinkPortGroup&) const = default;
};

struct VirtualSwitch {
  // SwitchType is only an alias of std::string, so the compiler accepts any text here, even a
  // HostType; the code that fills the record is responsible for using a valid one.
  SwitchType Type;
  std::string Name;
  std::vector<PhysicalNIC> PhysicalNICs;
  std::vector<PortGroup> PortGroups;
  std::vector<UplinkPortGroup> UplinkPortGroups;
  bool AllowManagementOS = false;
  bool operator==(const VirtualSwitch&) const = default;
};

// Storage and Cluster are optional so that a host without cluster data can leave the key out. A
// present but empty Storage is still written, as {}.
struct Host {
  std::string Name;
  std::string UUID;
  std::vector<VirtualSwitch> VirtualSwitches;
  // Qualified because the member shares its type's name; a bare Storage would change meaning
  // inside the class, which C++ does not allow.
  std::optional<inventory::Storage> Storage;
  std::optional<inventory::Cluster> Cluster;
  bool operator==(const Host&) const = default;
};

struct OS {
  std::string Name;
  std::string Version;
  std::string BuildNumber;
  std::string ReleaseID;  // "releaseID", always written
  bool operator==(const OS&) const = default;
};

// The byte counts are numbers but MemoryType is text, so "false" is a non-empty value and is
// written. Turning it into a bool with the same omit rule would drop the key whenever dynamic
// memory is off.
struct Memory {
  std::uint64_t AllocatedBytes = 0;
  std::uint64_t StartupBytes = 0;
  std::uint64_t MinimumBytes = 0;
  std::uint64_t MaximumBytes = 0;
  std::string MemoryType;  // "true" when dynamic memory is enabled, else "false"
  bool operator==(const Memory&) const = default;
};

struct Disk {
  std::string DiskPath;
  std::uint64_t CapacityInBytes = 0;
  std::uint64_t ConsumptionInBytes = 0;
  bool operator==(const Disk&) const = default;
};

struct Network {
  std::string MacAddress;
  // Both lists hold the same IP type, so nothing here stops an address from landing in the wrong
  // one. The filler sorts them by family, for which IsIPv4Mapped is the test; a mapped address
  // placed in IPv6 would print dotted.
  std::vector<IP> IPv4;
  std::vector<IP> IPv6;
  bool IPEnabled = false;  // always written
  std::string PortGroup;   // "portgroup"
  // Left out when empty, so a VLAN number of 0 does not appear in the JSON.
  std::int64_t VlanID = 0;
  std::string VSwitchName;  // "vswitchName"
  bool operator==(const Network&) const = default;
};

// A node of the snapshot tree. It owns its children by value, so copying a node copies the whole
// subtree, and comparing two nodes compares their subtrees as well.
struct Snapshot {
  std::string Name;
  std::string Description;
  std::string ID;
  hv::Time CreateTime;  // always written
  // A vector of the type being defined is allowed because std::vector accepts an incomplete
  // element type. A std::optional or std::array of Snapshot in this place would not compile.
  std::vector<Snapshot> ChildSnapshots;
  std::string State;
  bool Quiesced = false;         // always written
  bool ReplaySupported = false;  // always written
  std::int64_t SizeInBytes = 0;
  bool operator==(const Snapshot&) const = default;
};

struct Replication {
  std::string State;
  std::string Health;
  std::string Mode;
  // Optional, unlike Snapshot::CreateTime, so a machine that has never replicated leaves the key
  // out instead of reporting the zero time of year 1.
  std::optional<hv::Time> LastReplicationTimeUTC;
  std::int32_t FrequencyInSec = 0;
  std::string PrimaryServer;
  std::string ReplicaServer;
  std::string AuthenticationType;
  // Text, not a number: an empty string means no port is known, and no numeric check is made here.
  std::string Port;
  std::string RelationshipType;
  bool operator==(const Replication&) const = default;
};

struct IntegrationService {
  std::string Name;
  bool State = false;  // always written: true when the service is enabled
  bool operator==(const IntegrationService&) const = default;
};

// One virtual machine with everything known about it. It holds all its parts by value and carries
// its own copy of the identifying fields that also stand at the top of Inventory, so both places
// have to be filled.
struct Guest {
  std::string InstanceID;
  std::string PartnerID;
  std::string ClientID;
  std::string SiteID;
  std::string EndpointID;
  std::string GuestName;
  std::string MachineName;
  std::string FriendlyName;
  std::string VMState;
  std::string VMStatus;
  std::uint64_t VMUptimeSeconds = 0;
  // Always written, so when unset this and the next field show up as empty strings. Even a default
  // Guest is therefore not {} in the JSON.
  std::string DependentToolsInstalled;  // always written
  std::string DependentToolsRunning;    // always written
  std::string MorefId;
  std::optional<inventory::OS> OS;
  std::string VMGeneration;
  std::vector<Network> Networks;
  std::optional<inventory::Memory> Memory;
  std::int32_t NoOfvCPU = 0;
  std::vector<Datastore> Datastores;
  std::string VMPath;  // "vmpath"
  std::vector<Snapshot> Snapshots;      // the tree
  // Holds each snapshot of the tree once, children before their parent: a root A with children B
  // and C gives B, C, A. The entries are copies, so a later change to the tree does not reach them
  // and the list must be built again.
  std::vector<Snapshot> SnapshotsList;  // flat, post-order, without children
  // Stored, not computed from the lists, so whoever changes the snapshots must update it too.
  std::int32_t SnapshotsCount = 0;
  std::vector<Disk> Disks;
  std::vector<Replication> Replications;
  std::vector<IntegrationService> IntegrationServices;
  bool operator==(const Guest&) const = default;
};

// The root of the report. Every field is left out when empty, so a default Inventory is written as
// {}; setting only HostType and a default Host gives {"hostType":"Hyper-V","host":{}}.
struct Inventory {
  std::optional<hv::Time> CreateTimeUTC;
  std::string PartnerID;
  std::string SiteID;
  std::string ClientID;
  std::string EndpointID;
  // Qualified for the same reason as the Host member below: the member carries the name of its
  // type.
  inventory::HostType HostType;
  std::optional<inventory::Host> Host;
  std::vector<Guest> Guests;
  bool operator==(const Inventory&) const = default;
};

// Can be assigned to a HostType directly, but building a std::string from a string_view is
// explicit, so initialising one with "=" from this constant does not compile.
inline constexpr std::string_view kHostTypeHyperV = "Hyper-V";

// Every record's JSON and %v / %+v text come from its description below: fields in wire
// order, each with its Go-style name, its JSON key and whether it is left out when empty
// (kOmitEmpty) or always written (an absent optional then as null).
//
// Times have no %v form of their own: in the text forms they print as in the JSON, RFC 3339
// with nanoseconds ("2023-11-14T22:13:20.12Z"); an absent time prints "<nil>".
void FormatTime(FormatSink& sink, const hv::Time& t);
// Takes the whole optional, not the time inside it, so its signature fits the optional time
// fields, and absence is handled here and not by the caller.
void FormatOptionalTime(FormatSink& sink, const std::optional<hv::Time>& t);

// The tag argument only selects the overload. Because LUN is a template argument of the tag,
// argument-dependent lookup finds this function from code in another namespace. The return type is
// deduced, so the definition has to be visible before the first use.
constexpr auto DescribeRecord(json::RecordTag<LUN>) {
  using json::Field;
  using json::kOmitEmpty;
  // Each Field has its own type, since the member pointer is a template argument, hence a tuple
  // and not an array. The order here decides the order on the wire. A member added to the struct
  // but not here still takes part in operator== yet never appears in the JSON or the text.
  return std::tuple{
      Field<&LUN::DiskName>{"DiskName", "diskName", kOmitEmpty},
      Field<&LUN::NoOfPartition>{"NoOfPartition", "noOfPartition", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<ISCSI>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&ISCSI::TargetName>{"TargetName", "targetName", kOmitEmpty},
      Field<&ISCSI::Status>{"Status", "status", kOmitEmpty},
      Field<&ISCSI::LUNs>{"LUNs", "luns", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Datastore>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&Datastore::GUID>{"GUID", "guid", kOmitEmpty},
      Field<&Datastore::Name>{"Name", "name", kOmitEmpty},
      Field<&Datastore::CapacityInBytes>{"CapacityInBytes", "capacityInBytes", kOmitEmpty},
      Field<&Datastore::CommittedBytes>{"CommittedBytes", "committedBytes", kOmitEmpty},
      Field<&Datastore::UncommittedBytes>{"UncommittedBytes", "uncommittedBytes", kOmitEmpty},
      Field<&Datastore::Type>{"Type", "type", kOmitEmpty},
      Field<&Datastore::MultipleHostAccess>{"MultipleHostAccess", "multipleHostAccess", kOmitEmpty},
      Field<&Datastore::LUNs>{"LUNs", "luns", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Storage>) {
  using json::Field;
  using json::kOmitEmpty;
  // The key "iSCSIs" is irregular but part of the wire format, so it must not be brought in line
  // with the member name.
  return std::tuple{
      Field<&Storage::ISCSIs>{"ISCSIs", "iSCSIs", kOmitEmpty},
      Field<&Storage::Datastores>{"Datastores", "datastores", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<ClusterState>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&ClusterState::Name>{"Name", "name", kOmitEmpty},
      Field<&ClusterState::State>{"State", "state", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<ClusterNode>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&ClusterNode::Name>{"Name", "name", kOmitEmpty},
      Field<&ClusterNode::State>{"State", "state", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<CSV>) {
  using json::Field;
  using json::kOmitEmpty;
  // "hostname" is all lower case, unlike the camel case of the keys around it; readers match keys
  // exactly, so it has to stay so.
  return std::tuple{
      Field<&CSV::Name>{"Name", "name", kOmitEmpty},
      Field<&CSV::CapacityInBytes>{"CapacityInBytes", "capacityInBytes", kOmitEmpty},
      Field<&CSV::FreeSpaceInBytes>{"FreeSpaceInBytes", "freeSpaceInBytes", kOmitEmpty},
      Field<&CSV::HostName>{"HostName", "hostname", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Cluster>) {
  using json::Field;
  using json::kOmitEmpty;
  // Four fields carry kNoFlags, so a present but default Cluster is written as
  // {"haEnabled":null,"dpmEnabled":null,"drsEnabled":null,"totalVmotions":0} and not as {}.
  // Switching one to kOmitEmpty would remove a key that readers may expect.
  return std::tuple{
      Field<&Cluster::DataCenterName>{"DataCenterName", "dataCenterName", kOmitEmpty},
      Field<&Cluster::Name>{"Name", "name", kOmitEmpty},
      Field<&Cluster::HAEnabled>{"HAEnabled", "haEnabled", json::kNoFlags},
      Field<&Cluster::FailOverLevel>{"FailOverLevel", "failOverLevel", kOmitEmpty},
      Field<&Cluster::HostMonitoring>{"HostMonitoring", "hostMonitoring", kOmitEmpty},
      Field<&Cluster::VMMonitoring>{"VMMonitoring", "vmMonitoring", kOmitEmpty},
      Field<&Cluster::DPMEnabled>{"DPMEnabled", "dpmEnabled", json::kNoFlags},
      Field<&Cluster::DRSEnabled>{"DRSEnabled", "drsEnabled", json::kNoFlags},
      Field<&Cluster::DRSBehaviour>{"DRSBehaviour", "drsBehaviour", kOmitEmpty},
      Field<&Cluster::VMotionRate>{"VMotionRate", "vMotionRate", kOmitEmpty},
      Field<&Cluster::TotalVmotions>{"TotalVmotions", "totalVmotions", json::kNoFlags},
      Field<&Cluster::EVCMode>{"EVCMode", "evcMode", kOmitEmpty},
      Field<&Cluster::States>{"States", "states", kOmitEmpty},
      Field<&Cluster::QuorumPolicy>{"QuorumPolicy", "quorumPolicy", kOmitEmpty},
      Field<&Cluster::Nodes>{"Nodes", "nodes", kOmitEmpty},
      Field<&Cluster::CSVs>{"CSVs", "csvs", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<PhysicalNIC>) {
  using json::Field;
  using json::kOmitEmpty;
  // The key "ifindex" breaks the camel case pattern of "linkSpeed" and the rest, and is fixed as
  // it is.
  return std::tuple{
      Field<&PhysicalNIC::Key>{"Key", "key", kOmitEmpty},
      Field<&PhysicalNIC::Name>{"Name", "name", kOmitEmpty},
      Field<&PhysicalNIC::MAC>{"MAC", "mac", kOmitEmpty},
      Field<&PhysicalNIC::Description>{"Description", "description", kOmitEmpty},
      Field<&PhysicalNIC::IfIndex>{"IfIndex", "ifindex", kOmitEmpty},
      Field<&PhysicalNIC::LinkSpeed>{"LinkSpeed", "linkSpeed", kOmitEmpty},
      Field<&PhysicalNIC::Status>{"Status", "status", kOmitEmpty},
      Field<&PhysicalNIC::TeamName>{"TeamName", "teamName", kOmitEmpty},
      Field<&PhysicalNIC::TeamingMode>{"TeamingMode", "teamingMode", kOmitEmpty},
      Field<&PhysicalNIC::LoadBalancingMode>{"LoadBalancingMode", "loadBalancingMode", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<PortGroup>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&PortGroup::Key>{"Key", "key", kOmitEmpty},
      Field<&PortGroup::Name>{"Name", "name", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Uplink>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&Uplink::Key>{"Key", "key", kOmitEmpty},
      Field<&Uplink::Value>{"Value", "value", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<UplinkPortGroup>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&UplinkPortGroup::Name>{"Name", "name", kOmitEmpty},
      Field<&UplinkPortGroup::Uplinks>{"Uplinks", "uplinks", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<VirtualSwitch>) {
  using json::Field;
  using json::kOmitEmpty;
  // AllowManagementOS is left out when empty, so readers have to take a missing key as false.
  return std::tuple{
      Field<&VirtualSwitch::Type>{"Type", "type", kOmitEmpty},
      Field<&VirtualSwitch::Name>{"Name", "name", kOmitEmpty},
      Field<&VirtualSwitch::PhysicalNICs>{"PhysicalNICs", "physicalNICs", kOmitEmpty},
      Field<&VirtualSwitch::PortGroups>{"PortGroups", "portGroups", kOmitEmpty},
      Field<&VirtualSwitch::UplinkPortGroups>{"UplinkPortGroups", "uplinkPortGroups", kOmitEmpty},
      Field<&VirtualSwitch::AllowManagementOS>{"AllowManagementOS", "allowManagementOS", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Host>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&Host::Name>{"Name", "name", kOmitEmpty},
      Field<&Host::UUID>{"UUID", "uuid", kOmitEmpty},
      Field<&Host::VirtualSwitches>{"VirtualSwitches", "virtualSwitches", kOmitEmpty},
      Field<&Host::Storage>{"Storage", "storage", kOmitEmpty},
      Field<&Host::Cluster>{"Cluster", "cluster", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<OS>) {
  using json::Field;
  using json::kOmitEmpty;
  // ReleaseID is the one field without the omit flag, so a present but empty OS gives
  // {"releaseID":""}, while an absent one drops the whole "os" key from the guest.
  return std::tuple{
      Field<&OS::Name>{"Name", "name", kOmitEmpty},
      Field<&OS::Version>{"Version", "version", kOmitEmpty},
      Field<&OS::BuildNumber>{"BuildNumber", "buildNumber", kOmitEmpty},
      Field<&OS::ReleaseID>{"ReleaseID", "releaseID", json::kNoFlags},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Memory>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&Memory::AllocatedBytes>{"AllocatedBytes", "allocatedBytes", kOmitEmpty},
      Field<&Memory::StartupBytes>{"StartupBytes", "startupBytes", kOmitEmpty},
      Field<&Memory::MinimumBytes>{"MinimumBytes", "minimumBytes", kOmitEmpty},
      Field<&Memory::MaximumBytes>{"MaximumBytes", "maximumBytes", kOmitEmpty},
      Field<&Memory::MemoryType>{"MemoryType", "memoryType", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Disk>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&Disk::DiskPath>{"DiskPath", "diskPath", kOmitEmpty},
      Field<&Disk::CapacityInBytes>{"CapacityInBytes", "capacityInBytes", kOmitEmpty},
      Field<&Disk::ConsumptionInBytes>{"ConsumptionInBytes", "consumptionInBytes", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Network>) {
  using json::Field;
  using json::kOmitEmpty;
  // Two keys differ from their neighbours in case: "portgroup" is all lower case and "vlanID" ends
  // in capitals, where the guest's own identifiers end in "Id".
  return std::tuple{
      Field<&Network::MacAddress>{"MacAddress", "macAddress", kOmitEmpty},
      Field<&Network::IPv4>{"IPv4", "ipv4", kOmitEmpty},
      Field<&Network::IPv6>{"IPv6", "ipv6", kOmitEmpty},
      Field<&Network::IPEnabled>{"IPEnabled", "ipEnabled", json::kNoFlags},
      Field<&Network::PortGroup>{"PortGroup", "portgroup", kOmitEmpty},
      Field<&Network::VlanID>{"VlanID", "vlanID", kOmitEmpty},
      Field<&Network::VSwitchName>{"VSwitchName", "vswitchName", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Snapshot>) {
  using json::Field;
  using json::kOmitEmpty;
  // ChildSnapshots is described by this same function, so the nesting in the output follows the
  // depth of the tree and ends at nodes whose empty list is omitted. CreateTime names FormatTime
  // because a time has no text form of its own; the arguments are positional, so the two nullptr
  // entries have to stay before it.
  return std::tuple{
      Field<&Snapshot::Name>{"Name", "name", kOmitEmpty},
      Field<&Snapshot::Description>{"Description", "description", kOmitEmpty},
      Field<&Snapshot::ID>{"ID", "id", kOmitEmpty},
      Field<&Snapshot::CreateTime>{"CreateTime", "createTime", json::kNoFlags, nullptr, nullptr, &FormatTime},
      Field<&Snapshot::ChildSnapshots>{"ChildSnapshots", "childSnapshots", kOmitEmpty},
      Field<&Snapshot::State>{"State", "state", kOmitEmpty},
      Field<&Snapshot::Quiesced>{"Quiesced", "quiesced", json::kNoFlags},
      Field<&Snapshot::ReplaySupported>{"ReplaySupported", "replaySupported", json::kNoFlags},
      Field<&Snapshot::SizeInBytes>{"SizeInBytes", "sizeInBytes", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Replication>) {
  using json::Field;
  using json::kOmitEmpty;
  // The time field needs the optional variant of the formatter, as its member is a std::optional;
  // FormatTime expects a plain time and would not fit.
  return std::tuple{
      Field<&Replication::State>{"State", "state", kOmitEmpty},
      Field<&Replication::Health>{"Health", "health", kOmitEmpty},
      Field<&Replication::Mode>{"Mode", "mode", kOmitEmpty},
      Field<&Replication::LastReplicationTimeUTC>{"LastReplicationTimeUTC", "lastReplicationTimeUTC", kOmitEmpty, nullptr, nullptr, &FormatOptionalTime},
      Field<&Replication::FrequencyInSec>{"FrequencyInSec", "frequencyInSec", kOmitEmpty},
      Field<&Replication::PrimaryServer>{"PrimaryServer", "primaryServer", kOmitEmpty},
      Field<&Replication::ReplicaServer>{"ReplicaServer", "replicaServer", kOmitEmpty},
      Field<&Replication::AuthenticationType>{"AuthenticationType", "authenticationType", kOmitEmpty},
      Field<&Replication::Port>{"Port", "port", kOmitEmpty},
      Field<&Replication::RelationshipType>{"RelationshipType", "relationshipType", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<IntegrationService>) {
  using json::Field;
  using json::kOmitEmpty;
  // State is always written, so a disabled service shows "state":false and can be told from one
  // that is not listed.
  return std::tuple{
      Field<&IntegrationService::Name>{"Name", "name", kOmitEmpty},
      Field<&IntegrationService::State>{"State", "state", json::kNoFlags},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Guest>) {
  using json::Field;
  using json::kOmitEmpty;
  // The struct declares its members in this same order, which makes it easy to check the two
  // against each other; keep them in step when adding a field.
  return std::tuple{
      Field<&Guest::InstanceID>{"InstanceID", "instanceId", kOmitEmpty},
      Field<&Guest::PartnerID>{"PartnerID", "partnerId", kOmitEmpty},
      Field<&Guest::ClientID>{"ClientID", "clientId", kOmitEmpty},
      Field<&Guest::SiteID>{"SiteID", "siteId", kOmitEmpty},
      Field<&Guest::EndpointID>{"EndpointID", "endpointId", kOmitEmpty},
      Field<&Guest::GuestName>{"GuestName", "guestName", kOmitEmpty},
      Field<&Guest::MachineName>{"MachineName", "machineName", kOmitEmpty},
      Field<&Guest::FriendlyName>{"FriendlyName", "friendlyName", kOmitEmpty},
      Field<&Guest::VMState>{"VMState", "vmState", kOmitEmpty},
      Field<&Guest::VMStatus>{"VMStatus", "vmStatus", kOmitEmpty},
      Field<&Guest::VMUptimeSeconds>{"VMUptimeSeconds", "vmUptimeSeconds", kOmitEmpty},
      Field<&Guest::DependentToolsInstalled>{"DependentToolsInstalled", "dependentToolsInstalled", json::kNoFlags},
      Field<&Guest::DependentToolsRunning>{"DependentToolsRunning", "dependentToolsRunning", json::kNoFlags},
      Field<&Guest::MorefId>{"MorefId", "morefId", kOmitEmpty},
      Field<&Guest::OS>{"OS", "os", kOmitEmpty},
      Field<&Guest::VMGeneration>{"VMGeneration", "vmGeneration", kOmitEmpty},
      Field<&Guest::Networks>{"Networks", "networks", kOmitEmpty},
      Field<&Guest::Memory>{"Memory", "memory", kOmitEmpty},
      Field<&Guest::NoOfvCPU>{"NoOfvCPU", "noOfvCPU", kOmitEmpty},
      Field<&Guest::Datastores>{"Datastores", "datastores", kOmitEmpty},
      Field<&Guest::VMPath>{"VMPath", "vmpath", kOmitEmpty},
      Field<&Guest::Snapshots>{"Snapshots", "snapshots", kOmitEmpty},
      Field<&Guest::SnapshotsList>{"SnapshotsList", "snapshotsList", kOmitEmpty},
      Field<&Guest::SnapshotsCount>{"SnapshotsCount", "snapshotsCount", kOmitEmpty},
      Field<&Guest::Disks>{"Disks", "disks", kOmitEmpty},
      Field<&Guest::Replications>{"Replications", "replications", kOmitEmpty},
      Field<&Guest::IntegrationServices>{"IntegrationServices", "integrationServices", kOmitEmpty},
  };
}

constexpr auto DescribeRecord(json::RecordTag<Inventory>) {
  using json::Field;
  using json::kOmitEmpty;
  // Here siteId comes before clientId, while in Guest clientId comes first. The order is part of
  // the format, so the two lists should not be aligned.
  return std::tuple{
      Field<&Inventory::CreateTimeUTC>{"CreateTimeUTC", "createTimeUTC", kOmitEmpty, nullptr, nullptr, &FormatOptionalTime},
      Field<&Inventory::PartnerID>{"PartnerID", "partnerId", kOmitEmpty},
      Field<&Inventory::SiteID>{"SiteID", "siteId", kOmitEmpty},
      Field<&Inventory::ClientID>{"ClientID", "clientId", kOmitEmpty},
      Field<&Inventory::EndpointID>{"EndpointID", "endpointId", kOmitEmpty},
      Field<&Inventory::HostType>{"HostType", "hostType", kOmitEmpty},
      Field<&Inventory::Host>{"Host", "host", kOmitEmpty},
      Field<&Inventory::Guests>{"Guests", "guests", kOmitEmpty},
  };
}

// An address prints and is written to JSON as its text.
void FormatValue(FormatSink& sink, const IP& v);
void WriteJSON(json::Writer& w, const IP& v);

}  // namespace hv::model::inventory
