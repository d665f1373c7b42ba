// Builds simulated-host fixtures from a few descriptions (virtual machines, switches, a
// cluster, iSCSI targets), filling every class the plugin reads consistently: the object
// paths, instance identifiers and LIKE patterns of the collectors all meet. The demo host
// and the generator are made with it; tests may start from it and change the document.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/real_schema.h"

namespace hv::sim {

struct AdapterSpec {
  bool legacy = false;                 // emulated ("Legacy Network Adapter") or synthetic
  std::string id;                      // adapter GUID
  std::string mac;                     // "00155D01A0B1"
  std::vector<std::string> addresses;  // what the guest reports (running machines only)
  std::string switch_id;               // "" = not connected
  int vlan = 0;                        // 0 = no VLAN setting
};

struct DiskSpec {
  std::string path;  // "C:\\VMs\\web01\\web01.vhdx"
  std::uint64_t capacity_bytes = 0;
  std::uint64_t file_bytes = 0;  // size of the file in the file tree; 0 = the file is missing
};

struct CheckpointSpec {
  std::string id;         // ConfigurationID / snapshot identifier (GUID)
  std::string name;
  std::string parent_id;  // "" = top level
  std::string created;    // CIM date-time
  std::uint64_t config_bytes = 0;  // size of its files in the snapshot folder
  std::uint64_t disk_bytes = 0;
};

struct ReplicationSpec {
  int mode = 1;  // Msvm_ComputerSystem.ReplicationMode: 1 primary, 2 recovery
  int state = 3;
  int health = 1;
  std::string last_time;  // CIM date-time
  int interval_sec = 300;
  std::string primary_host;
  std::string recovery_host;
  int port = 80;
  int authentication = 1;
  int relationship = 0;  // the trailing "\0" / "\1" of the relationship's InstanceID
};

struct VmSpec {
  std::string id;    // Msvm_ComputerSystem.Name (GUID)
  std::string name;  // ElementName
  int state = 2;     // EnabledState: 2 running, 3 off, 6 saved (enabled but offline), 9 paused (quiesce)
  std::string status = "Operating normally";
  std::uint64_t uptime_ms = 0;
  int generation = 2;
  std::uint64_t memory_mib = 2048;
  std::uint64_t reservation_mib = 512;
  std::uint64_t limit_mib = 1048576;
  bool dynamic_memory = false;
  int vcpus = 2;
  std::vector<DiskSpec> disks;
  std::vector<AdapterSpec> adapters;
  std::vector<CheckpointSpec> checkpoints;
  std::optional<ReplicationSpec> replication;
  std::string os_name;  // guest intrinsic items (running machines)
  std::string os_version;
  std::string os_build;
  std::string fqdn;
  std::string endpoint_id;  // "" = the guest publishes no endpoint identifier
  std::vector<std::pair<std::string, std::string>> guest_items;  // more GuestExchangeItems
  // Enabled state of Heartbeat, KVP, Shutdown, Time Sync, VSS, Guest Service Interface.
  bool services[6] = {true, true, true, true, true, false};
  std::string config_root;  // "C:\\VMs\\<name>"; default derived from name
};

struct SwitchSpec {
  std::string id;  // GUID
  std::string name;
};

struct ClusterSpec {
  struct Node { std::string name; int state = 0; };
  struct Resource { std::string name; std::string type; int state = 2; };
  struct Csv { std::string name; std::string volume_guid; std::string label; std::uint64_t capacity = 0; std::uint64_t free = 0; };
  std::string name;
  std::string quorum_type = "Node and Disk Majority";
  std::vector<Node> nodes;
  std::vector<Resource> resources;
  std::vector<Csv> csvs;
};

struct IscsiSpec {
  struct Lun { std::string model; int disk_index = 0; std::vector<std::string> partition_types; std::uint64_t size = 0; };
  std::string target_name;
  std::uint64_t adapter_unique = 0;
  std::uint64_t adapter_specific = 0;
  bool connected = true;  // has connection-statistics rows
  std::vector<Lun> luns;
};

struct HostOptions {
  std::string host_name = "HV01";
  bool current_namespace = true;  // root\virtualization\v2 (Windows Server 2012 and later)
  bool legacy_namespace = true;   // root\virtualization (Windows Server 2008 / 2008 R2)
  int logical_processors = 8;
  std::uint32_t seed = 1;         // counter values
  // Real size: the classes of root\virtualization\v2 carry about the real schemas' properties
  // (sim/real_schema.h) with plausible values (the legacy namespace keeps its schemas), a
  // running guest hands over the 18 intrinsic KVP items of a real one, and each checkpoint
  // has its own copies of the machine's memory, storage and port setting rows, under the
  // checkpoint's identifier (both namespaces). What the plugin selects keeps its values, so
  // the reports stay those of the narrow host.
  bool real_size = false;
};

class HostBuilder {
 public:
  explicit HostBuilder(HostOptions options);

  void AddSwitch(const SwitchSpec& sw);
  void AddVm(const VmSpec& vm);
  void SetCluster(const ClusterSpec& cluster);  // adds root\MSCluster
  void AddIscsiTarget(const IscsiSpec& target);
  void AddProcess(const std::string& name, int pid, int parent_pid);
  void AddFile(const std::string& path, std::uint64_t size);
  // Adds one instance; properties must be in the class schema.
  void AddInstance(std::string_view wmi_namespace, std::string_view class_name, nlohmann::ordered_json instance);

  // The fixture document (PDH objects are derived from what was added).
  nlohmann::ordered_json Build() const;

 private:
  void AddVmCurrent(const VmSpec& vm);
  void AddVmLegacy(const VmSpec& vm);
  void AddCheckpointCopies(const VmSpec& vm, bool current);
  nlohmann::ordered_json IntrinsicItems(const VmSpec& vm) const;
  nlohmann::ordered_json BuildPdh() const;
  double Sample(std::string_view key, double lo, double hi) const;

  HostOptions options_;
  nlohmann::ordered_json doc_;
  std::vector<VmSpec> vms_;
  // Real size: namespace + "|" + class name in lower case -> the properties added to it.
  std::map<std::string, std::vector<RealProperty>> widened_;
  std::vector<ClusterSpec::Csv> csvs_;
  int next_lun_index_ = 2;
};

// Helpers for fixtures.
std::string FakeGuid(std::string_view seed);  // deterministic upper-case GUID text
std::string CimDateTime(int year, int month, int day, int hour, int minute, int second, int offset_minutes = 0);
// One KVP exchange item as Hyper-V writes it (Msvm_KvpExchangeDataItem in XML).
std::string KvpItemXml(std::string_view name, std::string_view data, int source = 2);

}  // namespace hv::sim
