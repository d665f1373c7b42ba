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
#include <vector>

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
  std::string String() const;
  bool operator==(const IP&) const = default;
};

using HostType = std::string;
using SwitchType = std::string;

struct LUN {
  std::string DiskName;          // "diskName", omitted when empty
  std::int32_t NoOfPartition = 0;  // "noOfPartition", omitted when empty
  bool operator==(const LUN&) const = default;
};

struct ISCSI {
  std::string TargetName;  // "targetName"
  std::string Status;      // "status": "Connected" / "Inactive"
  std::vector<LUN> LUNs;   // "luns"
  bool operator==(const ISCSI&) const = default;
};

struct Datastore {
  std::string GUID;
  std::string Name;
  std::uint64_t CapacityInBytes = 0;
  std::uint64_t CommittedBytes = 0;
  std::uint64_t UncommittedBytes = 0;
  std::string Type;
  bool MultipleHostAccess = false;
  std::vector<LUN> LUNs;
  bool operator==(const Datastore&) const = default;
};

struct Storage {
  std::vector<ISCSI> ISCSIs;          // "iSCSIs"
  std::vector<Datastore> Datastores;  // "datastores"
  bool operator==(const Storage&) const = default;
};

struct ClusterState {
  std::string Name;
  std::string State;  // the resource state code as signed decimal text
  bool operator==(const ClusterState&) const = default;
};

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
  std::optional<bool> HAEnabled;   // always written: null when absent
  std::int32_t FailOverLevel = 0;
  std::string HostMonitoring;
  std::string VMMonitoring;
  std::optional<bool> DPMEnabled;  // always written
  std::optional<bool> DRSEnabled;  // always written
  std::string DRSBehaviour;
  std::int32_t VMotionRate = 0;
  std::int32_t TotalVmotions = 0;  // always written
  std::string EVCMode;
  std::vector<ClusterState> States;
  std::string QuorumPolicy;
  std::vector<ClusterNode> Nodes;
  std::vector<CSV> CSVs;
  bool operator==(const Cluster&) const = default;
};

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
  SwitchType Type;
  std::string Name;
  std::vector<PhysicalNIC> PhysicalNICs;
  std::vector<PortGroup> PortGroups;
  std::vector<UplinkPortGroup> UplinkPortGroups;
  bool AllowManagementOS = false;
  bool operator==(const VirtualSwitch&) const = default;
};

struct Host {
  std::string Name;
  std::string UUID;
  std::vector<VirtualSwitch> VirtualSwitches;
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
  std::vector<IP> IPv4;
  std::vector<IP> IPv6;
  bool IPEnabled = false;  // always written
  std::string PortGroup;   // "portgroup"
  std::int64_t VlanID = 0;
  std::string VSwitchName;  // "vswitchName"
  bool operator==(const Network&) const = default;
};

struct Snapshot {
  std::string Name;
  std::string Description;
  std::string ID;
  hv::Time CreateTime;  // always written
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
  std::optional<hv::Time> LastReplicationTimeUTC;
  std::int32_t FrequencyInSec = 0;
  std::string PrimaryServer;
  std::string ReplicaServer;
  std::string AuthenticationType;
  std::string Port;
  std::string RelationshipType;
  bool operator==(const Replication&) const = default;
};

struct IntegrationService {
  std::string Name;
  bool State = false;  // always written: true when the service is enabled
  bool operator==(const IntegrationService&) const = default;
};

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
  std::vector<Snapshot> SnapshotsList;  // flat, post-order, without children
  std::int32_t SnapshotsCount = 0;
  std::vector<Disk> Disks;
  std::vector<Replication> Replications;
  std::vector<IntegrationService> IntegrationServices;
  bool operator==(const Guest&) const = default;
};

struct Inventory {
  std::optional<hv::Time> CreateTimeUTC;
  std::string PartnerID;
  std::string SiteID;
  std::string ClientID;
  std::string EndpointID;
  inventory::HostType HostType;
  std::optional<inventory::Host> Host;
  std::vector<Guest> Guests;
  bool operator==(const Inventory&) const = default;
};

inline constexpr std::string_view kHostTypeHyperV = "Hyper-V";

#define HV_INVENTORY_RECORD(T)                  \
  void WriteJSON(json::Writer& w, const T& v); \
  void FormatValue(FormatSink& sink, const T& v);
HV_INVENTORY_RECORD(LUN)
HV_INVENTORY_RECORD(ISCSI)
HV_INVENTORY_RECORD(Datastore)
HV_INVENTORY_RECORD(Storage)
HV_INVENTORY_RECORD(ClusterState)
HV_INVENTORY_RECORD(ClusterNode)
HV_INVENTORY_RECORD(CSV)
HV_INVENTORY_RECORD(Cluster)
HV_INVENTORY_RECORD(PhysicalNIC)
HV_INVENTORY_RECORD(PortGroup)
HV_INVENTORY_RECORD(Uplink)
HV_INVENTORY_RECORD(UplinkPortGroup)
HV_INVENTORY_RECORD(VirtualSwitch)
HV_INVENTORY_RECORD(Host)
HV_INVENTORY_RECORD(OS)
HV_INVENTORY_RECORD(Memory)
HV_INVENTORY_RECORD(Disk)
HV_INVENTORY_RECORD(Network)
HV_INVENTORY_RECORD(Snapshot)
HV_INVENTORY_RECORD(Replication)
HV_INVENTORY_RECORD(IntegrationService)
HV_INVENTORY_RECORD(Guest)
HV_INVENTORY_RECORD(Inventory)
#undef HV_INVENTORY_RECORD

// An address prints as its text.
void FormatValue(FormatSink& sink, const IP& v);

}  // namespace hv::model::inventory
