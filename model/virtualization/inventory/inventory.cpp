#include "model/virtualization/inventory/inventory.h"

#include <charconv>
#include <cstdio>

namespace hv::model::inventory {

// --- IP addresses -------------------------------------------------------------------

namespace {

// Four decimal parts 0..255 without leading zeros.
bool ParseIPv4(std::string_view text, std::uint8_t* out) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 255) return false;
    out[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseIPv6(std::string_view text, std::array<std::uint8_t, 16>& out) {
  out.fill(0);
  int ellipsis = -1;  // byte position of "::"
  std::size_t i = 0;  // bytes written
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) return true;
  }
  while (i < 16) {
    // A hexadecimal group of one to four digits.
    std::size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && n < 5 && HexDigit(text[n]) >= 0) value = value * 16 + static_cast<unsigned>(HexDigit(text[n++]));
    if (n == 0 || n > 4) return false;
    if (n < text.size() && text[n] == '.') {
      // The IPv4 part must end the text and fit in the last four bytes.
      if (i + 4 > 16 || (ellipsis < 0 && i != 12)) return false;
      if (!ParseIPv4(text, &out[i])) return false;
      i += 4;
      text = {};
      break;
    }
    out[i] = static_cast<std::uint8_t>(value >> 8);
    out[i + 1] = static_cast<std::uint8_t>(value);
    i += 2;
    text.remove_prefix(n);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return false;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<int>(i);
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    const std::size_t move = 16 - i;
    for (int j = static_cast<int>(i) - 1; j >= ellipsis; --j) out[static_cast<std::size_t>(j) + move] = out[static_cast<std::size_t>(j)];
    for (std::size_t j = static_cast<std::size_t>(ellipsis); j < static_cast<std::size_t>(ellipsis) + move; ++j) out[j] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

}  // namespace

std::optional<IP> IP::Parse(std::string_view text) {
  IP ip;
  std::uint8_t v4[4];
  if (ParseIPv4(text, v4)) {
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    for (int i = 0; i < 4; ++i) ip.bytes[12 + static_cast<std::size_t>(i)] = v4[i];
    return ip;
  }
  if (text.find(':') != std::string_view::npos && ParseIPv6(text, ip.bytes)) return ip;
  return std::nullopt;
}

bool IP::IsIPv4Mapped() const {
  for (int i = 0; i < 10; ++i) {
    if (bytes[static_cast<std::size_t>(i)] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string IP::String() const {
  char buf[48];
  if (IsIPv4Mapped()) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
    return buf;
  }
  // RFC 5952: the longest run of two or more zero groups (the first of equals) becomes "::".
  int best = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (bytes[static_cast<std::size_t>(2 * g)] == 0 && bytes[static_cast<std::size_t>(2 * g + 1)] == 0) {
      int end = g;
      while (end < 8 && bytes[static_cast<std::size_t>(2 * end)] == 0 && bytes[static_cast<std::size_t>(2 * end + 1)] == 0) ++end;
      if (end - g > best_len) {
        best = g;
        best_len = end - g;
      }
      g = end;
    } else {
      ++g;
    }
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best) {
      out += "::";
      g += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x",
                  static_cast<unsigned>(bytes[static_cast<std::size_t>(2 * g)]) << 8 | bytes[static_cast<std::size_t>(2 * g + 1)]);
    out += buf;
  }
  return out;
}

void FormatValue(FormatSink& sink, const IP& v) { sink.Raw(v.String()); }

// --- Field tables -------------------------------------------------------------------
// Each record lists its fields once, in wire order: Go-style name, JSON key, value and
// whether the field is left out when empty. The JSON writer and the %v / %+v printer
// both walk that list.

namespace {

enum Omit : bool { kAlways = false, kOmitEmpty = true };

template <class V> void Fields(V& v, const LUN& r) {
  v("DiskName", "diskName", r.DiskName, kOmitEmpty);
  v("NoOfPartition", "noOfPartition", r.NoOfPartition, kOmitEmpty);
}
template <class V> void Fields(V& v, const ISCSI& r) {
  v("TargetName", "targetName", r.TargetName, kOmitEmpty);
  v("Status", "status", r.Status, kOmitEmpty);
  v("LUNs", "luns", r.LUNs, kOmitEmpty);
}
template <class V> void Fields(V& v, const Datastore& r) {
  v("GUID", "guid", r.GUID, kOmitEmpty);
  v("Name", "name", r.Name, kOmitEmpty);
  v("CapacityInBytes", "capacityInBytes", r.CapacityInBytes, kOmitEmpty);
  v("CommittedBytes", "committedBytes", r.CommittedBytes, kOmitEmpty);
  v("UncommittedBytes", "uncommittedBytes", r.UncommittedBytes, kOmitEmpty);
  v("Type", "type", r.Type, kOmitEmpty);
  v("MultipleHostAccess", "multipleHostAccess", r.MultipleHostAccess, kOmitEmpty);
  v("LUNs", "luns", r.LUNs, kOmitEmpty);
}
template <class V> void Fields(V& v, const Storage& r) {
  v("ISCSIs", "iSCSIs", r.ISCSIs, kOmitEmpty);
  v("Datastores", "datastores", r.Datastores, kOmitEmpty);
}
template <class V> void Fields(V& v, const ClusterState& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("State", "state", r.State, kOmitEmpty);
}
template <class V> void Fields(V& v, const ClusterNode& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("State", "state", r.State, kOmitEmpty);
}
template <class V> void Fields(V& v, const CSV& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("CapacityInBytes", "capacityInBytes", r.CapacityInBytes, kOmitEmpty);
  v("FreeSpaceInBytes", "freeSpaceInBytes", r.FreeSpaceInBytes, kOmitEmpty);
  v("HostName", "hostname", r.HostName, kOmitEmpty);
}
template <class V> void Fields(V& v, const Cluster& r) {
  v("DataCenterName", "dataCenterName", r.DataCenterName, kOmitEmpty);
  v("Name", "name", r.Name, kOmitEmpty);
  v("HAEnabled", "haEnabled", r.HAEnabled, kAlways);
  v("FailOverLevel", "failOverLevel", r.FailOverLevel, kOmitEmpty);
  v("HostMonitoring", "hostMonitoring", r.HostMonitoring, kOmitEmpty);
  v("VMMonitoring", "vmMonitoring", r.VMMonitoring, kOmitEmpty);
  v("DPMEnabled", "dpmEnabled", r.DPMEnabled, kAlways);
  v("DRSEnabled", "drsEnabled", r.DRSEnabled, kAlways);
  v("DRSBehaviour", "drsBehaviour", r.DRSBehaviour, kOmitEmpty);
  v("VMotionRate", "vMotionRate", r.VMotionRate, kOmitEmpty);
  v("TotalVmotions", "totalVmotions", r.TotalVmotions, kAlways);
  v("EVCMode", "evcMode", r.EVCMode, kOmitEmpty);
  v("States", "states", r.States, kOmitEmpty);
  v("QuorumPolicy", "quorumPolicy", r.QuorumPolicy, kOmitEmpty);
  v("Nodes", "nodes", r.Nodes, kOmitEmpty);
  v("CSVs", "csvs", r.CSVs, kOmitEmpty);
}
template <class V> void Fields(V& v, const PhysicalNIC& r) {
  v("Key", "key", r.Key, kOmitEmpty);
  v("Name", "name", r.Name, kOmitEmpty);
  v("MAC", "mac", r.MAC, kOmitEmpty);
  v("Description", "description", r.Description, kOmitEmpty);
  v("IfIndex", "ifindex", r.IfIndex, kOmitEmpty);
  v("LinkSpeed", "linkSpeed", r.LinkSpeed, kOmitEmpty);
  v("Status", "status", r.Status, kOmitEmpty);
  v("TeamName", "teamName", r.TeamName, kOmitEmpty);
  v("TeamingMode", "teamingMode", r.TeamingMode, kOmitEmpty);
  v("LoadBalancingMode", "loadBalancingMode", r.LoadBalancingMode, kOmitEmpty);
}
template <class V> void Fields(V& v, const PortGroup& r) {
  v("Key", "key", r.Key, kOmitEmpty);
  v("Name", "name", r.Name, kOmitEmpty);
}
template <class V> void Fields(V& v, const Uplink& r) {
  v("Key", "key", r.Key, kOmitEmpty);
  v("Value", "value", r.Value, kOmitEmpty);
}
template <class V> void Fields(V& v, const UplinkPortGroup& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("Uplinks", "uplinks", r.Uplinks, kOmitEmpty);
}
template <class V> void Fields(V& v, const VirtualSwitch& r) {
  v("Type", "type", r.Type, kOmitEmpty);
  v("Name", "name", r.Name, kOmitEmpty);
  v("PhysicalNICs", "physicalNICs", r.PhysicalNICs, kOmitEmpty);
  v("PortGroups", "portGroups", r.PortGroups, kOmitEmpty);
  v("UplinkPortGroups", "uplinkPortGroups", r.UplinkPortGroups, kOmitEmpty);
  v("AllowManagementOS", "allowManagementOS", r.AllowManagementOS, kOmitEmpty);
}
template <class V> void Fields(V& v, const Host& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("UUID", "uuid", r.UUID, kOmitEmpty);
  v("VirtualSwitches", "virtualSwitches", r.VirtualSwitches, kOmitEmpty);
  v("Storage", "storage", r.Storage, kOmitEmpty);
  v("Cluster", "cluster", r.Cluster, kOmitEmpty);
}
template <class V> void Fields(V& v, const OS& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("Version", "version", r.Version, kOmitEmpty);
  v("BuildNumber", "buildNumber", r.BuildNumber, kOmitEmpty);
  v("ReleaseID", "releaseID", r.ReleaseID, kAlways);
}
template <class V> void Fields(V& v, const Memory& r) {
  v("AllocatedBytes", "allocatedBytes", r.AllocatedBytes, kOmitEmpty);
  v("StartupBytes", "startupBytes", r.StartupBytes, kOmitEmpty);
  v("MinimumBytes", "minimumBytes", r.MinimumBytes, kOmitEmpty);
  v("MaximumBytes", "maximumBytes", r.MaximumBytes, kOmitEmpty);
  v("MemoryType", "memoryType", r.MemoryType, kOmitEmpty);
}
template <class V> void Fields(V& v, const Disk& r) {
  v("DiskPath", "diskPath", r.DiskPath, kOmitEmpty);
  v("CapacityInBytes", "capacityInBytes", r.CapacityInBytes, kOmitEmpty);
  v("ConsumptionInBytes", "consumptionInBytes", r.ConsumptionInBytes, kOmitEmpty);
}
template <class V> void Fields(V& v, const Network& r) {
  v("MacAddress", "macAddress", r.MacAddress, kOmitEmpty);
  v("IPv4", "ipv4", r.IPv4, kOmitEmpty);
  v("IPv6", "ipv6", r.IPv6, kOmitEmpty);
  v("IPEnabled", "ipEnabled", r.IPEnabled, kAlways);
  v("PortGroup", "portgroup", r.PortGroup, kOmitEmpty);
  v("VlanID", "vlanID", r.VlanID, kOmitEmpty);
  v("VSwitchName", "vswitchName", r.VSwitchName, kOmitEmpty);
}
template <class V> void Fields(V& v, const Snapshot& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("Description", "description", r.Description, kOmitEmpty);
  v("ID", "id", r.ID, kOmitEmpty);
  v("CreateTime", "createTime", r.CreateTime, kAlways);
  v("ChildSnapshots", "childSnapshots", r.ChildSnapshots, kOmitEmpty);
  v("State", "state", r.State, kOmitEmpty);
  v("Quiesced", "quiesced", r.Quiesced, kAlways);
  v("ReplaySupported", "replaySupported", r.ReplaySupported, kAlways);
  v("SizeInBytes", "sizeInBytes", r.SizeInBytes, kOmitEmpty);
}
template <class V> void Fields(V& v, const Replication& r) {
  v("State", "state", r.State, kOmitEmpty);
  v("Health", "health", r.Health, kOmitEmpty);
  v("Mode", "mode", r.Mode, kOmitEmpty);
  v("LastReplicationTimeUTC", "lastReplicationTimeUTC", r.LastReplicationTimeUTC, kOmitEmpty);
  v("FrequencyInSec", "frequencyInSec", r.FrequencyInSec, kOmitEmpty);
  v("PrimaryServer", "primaryServer", r.PrimaryServer, kOmitEmpty);
  v("ReplicaServer", "replicaServer", r.ReplicaServer, kOmitEmpty);
  v("AuthenticationType", "authenticationType", r.AuthenticationType, kOmitEmpty);
  v("Port", "port", r.Port, kOmitEmpty);
  v("RelationshipType", "relationshipType", r.RelationshipType, kOmitEmpty);
}
template <class V> void Fields(V& v, const IntegrationService& r) {
  v("Name", "name", r.Name, kOmitEmpty);
  v("State", "state", r.State, kAlways);
}
template <class V> void Fields(V& v, const Guest& r) {
  v("InstanceID", "instanceId", r.InstanceID, kOmitEmpty);
  v("PartnerID", "partnerId", r.PartnerID, kOmitEmpty);
  v("ClientID", "clientId", r.ClientID, kOmitEmpty);
  v("SiteID", "siteId", r.SiteID, kOmitEmpty);
  v("EndpointID", "endpointId", r.EndpointID, kOmitEmpty);
  v("GuestName", "guestName", r.GuestName, kOmitEmpty);
  v("MachineName", "machineName", r.MachineName, kOmitEmpty);
  v("FriendlyName", "friendlyName", r.FriendlyName, kOmitEmpty);
  v("VMState", "vmState", r.VMState, kOmitEmpty);
  v("VMStatus", "vmStatus", r.VMStatus, kOmitEmpty);
  v("VMUptimeSeconds", "vmUptimeSeconds", r.VMUptimeSeconds, kOmitEmpty);
  v("DependentToolsInstalled", "dependentToolsInstalled", r.DependentToolsInstalled, kAlways);
  v("DependentToolsRunning", "dependentToolsRunning", r.DependentToolsRunning, kAlways);
  v("MorefId", "morefId", r.MorefId, kOmitEmpty);
  v("OS", "os", r.OS, kOmitEmpty);
  v("VMGeneration", "vmGeneration", r.VMGeneration, kOmitEmpty);
  v("Networks", "networks", r.Networks, kOmitEmpty);
  v("Memory", "memory", r.Memory, kOmitEmpty);
  v("NoOfvCPU", "noOfvCPU", r.NoOfvCPU, kOmitEmpty);
  v("Datastores", "datastores", r.Datastores, kOmitEmpty);
  v("VMPath", "vmpath", r.VMPath, kOmitEmpty);
  v("Snapshots", "snapshots", r.Snapshots, kOmitEmpty);
  v("SnapshotsList", "snapshotsList", r.SnapshotsList, kOmitEmpty);
  v("SnapshotsCount", "snapshotsCount", r.SnapshotsCount, kOmitEmpty);
  v("Disks", "disks", r.Disks, kOmitEmpty);
  v("Replications", "replications", r.Replications, kOmitEmpty);
  v("IntegrationServices", "integrationServices", r.IntegrationServices, kOmitEmpty);
}
template <class V> void Fields(V& v, const Inventory& r) {
  v("CreateTimeUTC", "createTimeUTC", r.CreateTimeUTC, kOmitEmpty);
  v("PartnerID", "partnerId", r.PartnerID, kOmitEmpty);
  v("SiteID", "siteId", r.SiteID, kOmitEmpty);
  v("ClientID", "clientId", r.ClientID, kOmitEmpty);
  v("EndpointID", "endpointId", r.EndpointID, kOmitEmpty);
  v("HostType", "hostType", r.HostType, kOmitEmpty);
  v("Host", "host", r.Host, kOmitEmpty);
  v("Guests", "guests", r.Guests, kOmitEmpty);
}

// Writes one field as JSON.
struct JsonFields {
  json::Writer& w;

  void operator()(std::string_view, std::string_view key, const std::string& value, Omit omit) {
    if (!(omit && value.empty())) w.StringField(key, value);
  }
  void operator()(std::string_view, std::string_view key, std::int64_t value, Omit omit) {
    if (!(omit && value == 0)) w.IntField(key, value);
  }
  void operator()(std::string_view n, std::string_view key, std::int32_t value, Omit omit) {
    (*this)(n, key, static_cast<std::int64_t>(value), omit);
  }
  void operator()(std::string_view, std::string_view key, std::uint64_t value, Omit omit) {
    if (!(omit && value == 0)) w.UintField(key, value);
  }
  void operator()(std::string_view, std::string_view key, bool value, Omit omit) {
    if (!(omit && !value)) w.BoolField(key, value);
  }
  void operator()(std::string_view, std::string_view key, const hv::Time& value, Omit) { w.TimeField(key, value); }
  void operator()(std::string_view, std::string_view key, const std::vector<IP>& value, Omit omit) {
    if (omit && value.empty()) return;
    w.Key(key);
    w.BeginArray();
    for (const IP& ip : value) w.String(ip.String());
    w.EndArray();
  }
  template <class T>
  void operator()(std::string_view, std::string_view key, const std::optional<T>& value, Omit omit) {
    if (!value) {
      if (!omit) w.NullField(key);
      return;
    }
    w.Key(key);
    if constexpr (std::is_same_v<T, bool>) {
      w.Bool(*value);
    } else if constexpr (std::is_same_v<T, hv::Time>) {
      w.Time(*value);
    } else {
      WriteJSON(w, *value);
    }
  }
  template <class T>
  void operator()(std::string_view, std::string_view key, const std::vector<T>& value, Omit omit) {
    if (omit && value.empty()) return;
    w.Key(key);
    w.BeginArray();
    for (const T& item : value) WriteJSON(w, item);
    w.EndArray();
  }
};

// Prints one field the way Go's %v / %+v print a struct field.
struct FormatFields {
  FormatSink& sink;

  template <class T>
  void operator()(std::string_view name, std::string_view, const T& value, Omit) {
    if constexpr (std::is_same_v<T, hv::Time>) {
      sink.Field(name, value.FormatRFC3339Nano());
    } else if constexpr (requires { value.has_value(); }) {
      if (!value) {
        sink.Field(name, nullptr);
      } else if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, hv::Time>) {
        sink.Field(name, value->FormatRFC3339Nano());
      } else {
        sink.Field(name, *value);
      }
    } else {
      sink.Field(name, value);
    }
  }
};

template <class T>
void WriteRecord(json::Writer& w, const T& record) {
  w.BeginObject();
  JsonFields fields{w};
  Fields(fields, record);
  w.EndObject();
}

template <class T>
void FormatRecord(FormatSink& sink, const T& record) {
  sink.BeginStruct();
  FormatFields fields{sink};
  Fields(fields, record);
  sink.EndStruct();
}

}  // namespace

#define HV_INVENTORY_RECORD(T)                                                  \
  void WriteJSON(json::Writer& w, const T& v) { WriteRecord(w, v); }           \
  void FormatValue(FormatSink& sink, const T& v) { FormatRecord(sink, v); }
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

}  // namespace hv::model::inventory
