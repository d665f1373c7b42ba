/*
 * Builds the host record from WMI queries and the iSCSI repository. HostInfo runs the cluster step
 * and then the storage step; each hands back a Step, a value paired with an error, and a failed
 * step is logged and leaves its field unset. Within the steps, the cluster row, the iSCSI target
 * list and the target status are required, so their errors travel up to HostInfo. Nodes,
 * resources, shared volumes and LUN disks are secondary: their errors are logged on the spot and
 * the record goes out without them.
 */
#include "src/inventory/host.h"

#include "lib/runtime/logger/logger.h"
#include "src/common/recovery.h"
#include "src/inventory/strings.h"

namespace hv::inventory {

// --- cluster ----------------------------------------------------------------------------

report::Cluster cluster::parse(const entities::MSCluster& row, const std::vector<entities::MSClusterNode>& nodes,
                               const std::vector<entities::MSClusterResource>& resources) const {
  report::Cluster c;
  c.Name = row.Name;
  c.QuorumPolicy = row.QuorumType;
  // State numbers are reported as decimal text, so a state of 0 becomes "0".
  for (const auto& n : nodes) c.Nodes.push_back({n.Name, std::to_string(n.State)});
  for (const auto& r : resources) c.States.push_back({r.Name, std::to_string(r.State)});
  return c;
}

Step<std::vector<report::CSV>> cluster::getCSV() {
  auto volumes = wmi->GetCSV();
  if (!volumes.error.ok()) return volumes.error;
  // An empty volume list counts as an error here, but Cluster only logs it and still returns the
  // cluster.
  if (volumes.value.empty()) return Error("data not found for csvNames");
  std::vector<report::CSV> out;
  for (const auto& csv : volumes.value) {
    const std::string escaped = ReplaceAll(csv.VolumeName, "\\", "\\\\");
    auto rows = wmi->GetWin32Volume(escaped);
    if (!rows.error.ok()) {
      log->Error(transactionID, "unableToFetchCSVDetails", "error while fetching CSV details for volume id %s; error %v",
                 escaped, rows.error);
      continue;
    }
    // Capacity is taken only from an unambiguous match; with zero rows, or two, the volume is left
    // out and nothing is logged.
    if (rows.value.size() != 1) continue;
    const auto& v = rows.value.front();
    out.push_back({v.Label, v.Capacity, v.FreeSpace, ""});
  }
  return out;
}

Step<std::optional<report::Cluster>> cluster::Cluster() {
  return common::RecoveryHandler(transactionID, "hostClusterData", [&]() -> Step<std::optional<report::Cluster>> {
    auto rows = wmi->GetCluster();
    if (!rows.error.ok()) return Errorf("error while fetching data for cluster; error %v", rows.error);
    if (rows.value.empty()) return Error("data not found for cluster");
    auto nodes = wmi->GetClusterNode();
    if (!nodes.error.ok()) {
      log->Error(transactionID, "unableToFetchClusterNode", "error while fetching data for cluster node; error %v",
                 nodes.error);
      // Emptying the list lets parse run as usual, so a failed node query costs the report its
      // nodes but not the cluster.
      nodes.value.clear();
    }
    auto resources = wmi->GetClusterResource();
    if (!resources.error.ok()) {
      log->Error(transactionID, "unableToFetchClusterResource",
                 "error while fetching data for cluster resource; error %v", resources.error);
      resources.value.clear();
    }
    report::Cluster c = parse(rows.value.front(), nodes.value, resources.value);
    auto csvs = getCSV();
    if (!csvs.error.ok()) {
      log->Error(transactionID, "unableToFetchCSV", "error while fetching CSV; error %v", csvs.error);
    } else {
      c.CSVs = std::move(csvs.value);
    }
    return std::optional<report::Cluster>(std::move(c));
  });
}

// --- storage ----------------------------------------------------------------------------

std::pair<std::string, std::int32_t> storage::getDiskNameAndPartirion(const std::string& device_path) {
  if (device_path.empty()) return {"", 0};
  auto parts = Split(device_path, '#');
  // The third '#'-separated piece identifies the disk: \\?\scsi#disk&ven_a#5&1a#{guid} gives 5&1a.
  // The size check keeps the index in range for a path with fewer pieces.
  const std::string instance(parts.size() >= 3 ? parts[2] : std::string_view());
  auto drives = wmi->GetISCSILunDiskDetails(instance);
  if (!drives.error.ok()) {
    log->Error(transactionID, "unableToFetchISCSI", "error while fetching data for iscsi disk details; error %v",
               drives.error);
  }
  if (drives.value.empty()) return {"", 0};
  const auto& drive = drives.value.front();
  // The partition query depends on the drive found just before, since its Index is the key.
  auto partitions = wmi->GetISCSILunDiskPartitions(drive.Index);
  if (!partitions.error.ok()) {
    log->Error(transactionID, "unableToFetchISCSI", "error while fetching data for iscsi disk partitions; error %v",
               partitions.error);
  }
  return {drive.Model, static_cast<std::int32_t>(partitions.value.size())};
}

std::vector<report::LUN> storage::getLuns(const entities::ISCSISessionID& session) {
  auto devices = iscsi_->GetISCITargetDevices(session);
  if (!devices.error.ok()) {
    log->Error(transactionID, "unableToFetchISCSI", "error while fetching data for LUN disk; error %v", devices.error);
    devices.value.clear();
  }
  std::vector<report::LUN> out;
  for (const auto& d : devices.value) {
    // A disk that cannot be found comes back as an empty name with 0 partitions and is still
    // added, so the list has one LUN per device.
    auto [name, partitions] = getDiskNameAndPartirion(d.Device);
    out.push_back({std::move(name), partitions});
  }
  return out;
}

Step<std::string> storage::getState(const std::string& target_name) {
  auto rows = wmi->GetISCSITargetStatus(target_name);
  if (!rows.error.ok()) return Errorf("error while fetching data for iscsi node; error: %v", rows.error);
  // The rows' content is not looked at; one row is enough for "Connected".
  return std::string(rows.value.empty() ? "Inactive" : "Connected");
}

Step<std::vector<report::ISCSI>> storage::getISCSI() {
  auto mappings = iscsi_->GetISCITarget();
  if (!mappings.error.ok()) return Errorf("error while fetching ISCSI targets; error %v", mappings.error);
  std::vector<report::ISCSI> out;
  for (const auto& m : mappings.value) {
    report::ISCSI target;
    target.TargetName = m.TargetName;
    auto state = getState(m.TargetName);
    // One failed status query ends the whole target list, whereas getLuns logs its own errors and
    // lets the loop go on.
    if (!state.error.ok()) return Errorf("error while fetching ISCSI target status; error: %v", state.error);
    target.Status = std::move(state.value);
    target.LUNs = getLuns(m.SessionID);
    out.push_back(std::move(target));
  }
  return out;
}

Step<std::optional<report::Storage>> storage::Storage() {
  return common::RecoveryHandler(transactionID, "hostStorageData", [&]() -> Step<std::optional<report::Storage>> {
    auto targets = getISCSI();
    if (!targets.error.ok()) return Errorf("error while fetching storage ISCSI information; error: %v", targets.error);
    report::Storage s;
    s.ISCSIs = std::move(targets.value);
    // A host without targets yields a Storage with an empty list, which differs from the unset
    // field left by a failure.
    return std::optional<report::Storage>(std::move(s));
  });
}

// --- host -------------------------------------------------------------------------------

Result<std::shared_ptr<report::Host>> host::HostInfo() {
  // Both steps run whatever the other's outcome, and the record is returned even if neither filled
  // anything in.
  auto record = std::make_shared<report::Host>();
  auto c = cluster_.Cluster();
  if (!c.error.ok()) {
    log_->Error(transactionID_, "unableToFetchCluster", "error while fetching cluster; error %v", c.error);
  } else {
    record->Cluster = std::move(c.value);
  }
  auto s = storage_.Storage();
  if (!s.error.ok()) {
    log_->Error(transactionID_, "unableToFetchStorage", "error while fetching storage; error %v", s.error);
  } else {
    record->Storage = std::move(s.value);
  }
  return record;
}

std::shared_ptr<Host> NewHostInfo(std::shared_ptr<logger::Log> log, const std::string& transaction_id,
                                  std::shared_ptr<repositories::WMIRepo> wmi,
                                  std::shared_ptr<repositories::ISCSIRepo> iscsi) {
  collectorBase base{std::move(wmi), log, transaction_id};
  // The base took its log pointer before this line, so moving log into the host does not take it
  // away from the two collectors, which each get a copy of base.
  return std::make_shared<host>(std::move(log), transaction_id, inventory::cluster(base),
                                inventory::storage(base, std::move(iscsi)));
}

}  // namespace hv::inventory
