/*
 * Builds the guest part of the report: one record per virtual machine, filled from WMI queries and
 * file sizes. GetGuestInfo lists the machines, and getGuest then runs the collectors for each one
 * in turn, passing them the partly filled record. The machine's InstanceID, set by ParseGuest, is
 * the key of the later queries, so that step must come first. A collector returns a Step, a value
 * together with an error, which lets getGuest log a failed part and carry on with the rest.
 */
#include "src/inventory/guest.h"

#include <cmath>

#include "lib/runtime/logger/logger.h"
#include "lib/util/strings.h"
#include "src/common/kvp.h"
#include "src/common/recovery.h"
#include "src/inventory/strings.h"

namespace hv::inventory {

using common::RecoveryHandler;

// --- guestDetails -----------------------------------------------------------------------

Result<std::vector<entities::MsvmComputerSystem>> guestDetails::GetVMs() {
  // The one query without which there is no report: its error reaches the caller of GetGuestInfo,
  // whereas the later ones are only logged for their machine.
  auto vms = wmi->GetMsvmComputerSystem();
  if (!vms.error.ok()) return Errorf("failed to get vm data; error %v", vms.error);
  return std::move(vms.value);
}

// Copies what the machine's own row offers, without further queries. Name becomes the InstanceID
// used as query key, while ElementName is the name shown to people.
report::Guest guestDetails::ParseGuest(const entities::MsvmComputerSystem& vm) const {
  report::Guest g;
  g.InstanceID = vm.Name;
  g.GuestName = vm.ElementName;
  // Kept as decimal text; GetOs compares it with "2", so a change of this format would stop the
  // operating system query for every machine.
  g.VMState = std::to_string(vm.EnabledState);
  // Only the first description is used; with none, VMStatus keeps its initial value.
  if (!vm.StatusDescriptions.empty()) g.VMStatus = vm.StatusDescriptions.front();
  // Rounds up to whole seconds: 1500 ms gives 2, 1 ms gives 1, and 0 stays 0. The division is done
  // in floating point, as an integer one would drop the fraction before ceil sees it.
  g.VMUptimeSeconds =
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(vm.OnTimeInMilliseconds) / 1000.0));
  return g;
}

// Reads name, version and build number from the key-value items the guest itself supplies, taking
// the first row only. A machine that is not enabled is turned away before the query, and getGuest
// logs that as an error like any other.
Step<std::optional<report::OS>> guestDetails::GetOs(const report::Guest& guest) {
  return RecoveryHandler(transactionID, "guestOSData", [&]() -> Step<std::optional<report::OS>> {
    if (guest.VMState != "2") return Error("vm is not enabled");
    auto kvp = wmi->GetMsvmKvpExchangeComponent(guest.InstanceID);
    if (!kvp.error.ok()) return Errorf("failed to fetch GetMsvmKvpExchangeComponent; error %v", kvp.error);
    if (kvp.value.empty() || kvp.value.front().GuestIntrinsicExchangeItems.empty()) {
      return Error("data not found in MsvmKvpExchangeComponent");
    }
    // Refers into kvp, which must therefore stay alive until the loop and the error message below
    // are done.
    const std::vector<std::string>& items = kvp.value.front().GuestIntrinsicExchangeItems;
    report::OS os;
    common::kvp::ItemReader reader;
    for (const std::string& item : items) {
      Result<std::span<const common::kvp::PropertyView>> parsed = reader.Read(item);
      // One unreadable item gives up the whole step, including values already found.
      if (!parsed.ok()) return Errorf("unable to unmarshal GuestIntrinsicExchangeItem; error %v", parsed.error());
      // Searches the item again from its start, so Data is found whether it stands before or after
      // Name. An item without Data yields an empty value.
      auto data = [&]() -> std::string_view {
        for (const common::kvp::PropertyView& p : *parsed) {
          if (p.name == "Data") return p.value;
        }
        return {};
      };
      // An item with Name "OSVersion" and Data "10.0.17763" sets Version to "10.0.17763". Items
      // with other names are passed over, and a repeated name overwrites the earlier value.
      for (const common::kvp::PropertyView& p : *parsed) {
        if (p.name != "Name") continue;
        if (p.value == "OSName") os.Name = data();
        else if (p.value == "OSVersion") os.Version = data();
        else if (p.value == "OSBuildNumber") os.BuildNumber = data();
      }
    }
    // A partial answer counts as success; the step fails only if all three values are empty.
    if (os.Name.empty() && os.Version.empty() && os.BuildNumber.empty()) {
      // The items come from the guest: only their beginning, escaped, goes into the log record.
      return Error("os data not found in GuestIntrinsicExchangeItems; data is " + util::CutEchoed(items));
    }
    return std::optional<report::OS>(std::move(os));
  });
}

// Takes the text after the last ':' of the first settings row's subtype, so
// "Microsoft:Hyper-V:SubType:2" gives "2".
Step<std::string> guestDetails::GetGeneration(const report::Guest& guest) {
  return RecoveryHandler(transactionID, "guestGenerationData", [&]() -> Step<std::string> {
    auto settings = wmi->GetMsvmVirtualSystemSettingData(guest.InstanceID);
    if (!settings.error.ok()) return Errorf("failed to fetch GetMsvmVirtualSystemSettingData; error %v", settings.error);
    if (settings.value.empty()) return Error("data not found for generation");
    return std::string(LastPart(settings.value.front().VirtualSystemSubType, ':'));
  });
}

// --- memory, cpu ------------------------------------------------------------------------

report::Memory memory::parse(const entities::MsvmMemorySettingData& row) {
  report::Memory m;
  // The shift by 20 multiplies by 1048576 and turns megabytes into bytes: 1024 becomes 1073741824.
  // Allocated and startup memory both come from VirtualQuantity.
  m.AllocatedBytes = row.VirtualQuantity << 20;
  m.StartupBytes = row.VirtualQuantity << 20;
  m.MinimumBytes = row.Reservation << 20;
  m.MaximumBytes = row.Limit << 20;
  // Holds the dynamic-memory flag as text, not the name of a kind of memory.
  m.MemoryType = row.DynamicMemoryEnabled ? "true" : "false";
  return m;
}

// Only the first row is reported. No row at all is an error, so that missing data is not mistaken
// for a machine with zero memory.
Step<std::optional<report::Memory>> memory::Get(const report::Guest& guest) {
  return RecoveryHandler(transactionID, "guestMemoryData", [&]() -> Step<std::optional<report::Memory>> {
    auto rows = wmi->GetMsvmMemorySettingData(guest.InstanceID);
    if (!rows.error.ok()) return Errorf("error while fetching data for memory; error %v", rows.error);
    if (rows.value.empty()) return Error("data not found for memory");
    return std::optional<report::Memory>(parse(rows.value.front()));
  });
}

// The count is the number of rows returned; their contents are not read. An empty result is an
// error, not a count of 0.
Step<std::int32_t> cpu::Get(const report::Guest& guest) {
  return RecoveryHandler(transactionID, "guestNoOfCPUData", [&]() -> Step<std::int32_t> {
    auto rows = wmi->GetMsvmProcessorData(guest.InstanceID);
    if (!rows.error.ok()) return Errorf("error while fetching data for processor; error %v", rows.error);
    if (rows.value.empty()) return Error("data not found for processor");
    return static_cast<std::int32_t>(rows.value.size());
  });
}

// --- disk -------------------------------------------------------------------------------

Step<std::uint64_t> disk::AllocatedSpace(const report::Guest& guest) {
  // Capacity is block size times block count of the first disk row: 512 * 2097152 gives 1073741824
  // bytes. Further rows are not added up.
  return RecoveryHandler(transactionID, "guestDiskAllocatedSpaceData", [&]() -> Step<std::uint64_t> {
    auto rows = wmi->GetMsvmLogicalDisk(guest.InstanceID);
    if (!rows.error.ok()) return Errorf("error while fetching data for disk allocated space; error %v", rows.error);
    if (rows.value.empty()) return Error("data not found for disk allocated space");
    return rows.value.front().BlockSize * rows.value.front().NumberOfBlocks;
  });
}

// The older way to find the disk path, used by DiskPath when its own query fails. It has no
// RecoveryHandler of its own because it runs inside that of DiskPath.
Step<std::string> disk::diskPath2k8(const report::Guest& guest) {
  auto rows = wmi->GetMsvmResourceAllocationSettingData(guest.InstanceID);
  if (!rows.error.ok()) return Errorf("error while fetching data for 2k8 disk path; error %v", rows.error);
  if (rows.value.empty()) return Error("data not found for 2k8 disk path");
  const auto& connection = rows.value.front().Connection;
  // A row without a connection gives an empty path and no error here; ConsumedSpace then reports
  // the empty path.
  return connection.empty() ? std::string() : connection.front();
}

// Tries the storage settings first. The fallback is taken only if that query fails; a query that
// succeeds with no rows ends in an error straight away.
Step<std::string> disk::DiskPath(const report::Guest& guest) {
  return RecoveryHandler(transactionID, "guestDiskPathData", [&]() -> Step<std::string> {
    auto rows = wmi->GetMsvmStorageAllocationSettingData(guest.InstanceID);
    if (rows.error.ok()) {
      if (rows.value.empty()) return Error("data not found for disk path");
      const auto& resource = rows.value.front().HostResource;
      return resource.empty() ? std::string() : resource.front();
    }
    Step<std::string> legacy = diskPath2k8(guest);
    // When both ways fail, only the fallback's error is passed on, so the first query's error does
    // not appear in the message.
    if (!legacy.error.ok()) return Errorf("error while fetching data for disk path; error %v", legacy.error);
    return legacy;
  });
}

// Works on the path DiskPath found and makes no WMI query, so it must be called after it. The
// result is the size of that one file, and an empty path is refused before the file system is
// asked.
Step<std::uint64_t> disk::ConsumedSpace(const report::Guest& /*guest*/, const std::string& path) {
  return RecoveryHandler(transactionID, "guestDiskConsumedSpaceData", [&]() -> Step<std::uint64_t> {
    if (path.empty()) return Error("disk path is empty");
    Result<std::uint64_t> size = files_->FileSize(path);
    if (!size.ok()) return Errorf("error while fetching data for disk consumed space; error %v", size.error());
    return *size;
  });
}

// --- integration services, replication --------------------------------------------------

Step<std::vector<report::IntegrationService>> guestservices::Get(const report::Guest& guest) {
  // Unlike most collectors here, it accepts an empty result and returns an empty list. A service
  // counts as enabled only if its EnabledState is exactly 2.
  return RecoveryHandler(transactionID, "guestIntegrationServicesData",
                         [&]() -> Step<std::vector<report::IntegrationService>> {
                           auto rows = wmi->GetMsvmIntegrationServices(guest.InstanceID);
                           if (!rows.error.ok()) {
                             return Errorf("error while fetching data for integration services; error %v",
                                           rows.error);
                           }
                           std::vector<report::IntegrationService> out;
                           out.reserve(rows.value.size());
                           for (const auto& row : rows.value) out.push_back({row.ElementName, row.EnabledState == 2});
                           return out;
                         });
}

// Needs all three queries to succeed with at least one row; the first that fails or is empty ends
// the step, and the remaining ones are not sent.
Step<std::vector<report::Replication>> replication::Get(const report::Guest& guest) {
  return RecoveryHandler(transactionID, "guestReplicationData", [&]() -> Step<std::vector<report::Replication>> {
    const std::string& id = guest.InstanceID;
    auto mode = wmi->GetMsvmComputerSystemReplicationMode(id);
    if (!mode.error.ok()) return Errorf("error while fetching data for replication mode; error %v", mode.error);
    if (mode.value.empty()) return Error("data not found for replication mode");
    auto relations = wmi->GetMsvm_ReplicationRelationship(id);
    if (!relations.error.ok()) return Errorf("error while fetching data for replication relation; error %v", relations.error);
    if (relations.value.empty()) return Error("data not found for replication relation");
    auto settings = wmi->GetMsvm_ReplicationSettingData(id);
    if (!settings.error.ok()) return Errorf("error while fetching data for replication setting; error %v", settings.error);
    if (settings.value.empty()) return Error("data not found for replication setting");

    // Mode and settings come from their first rows and are repeated in every entry, while state,
    // health and last time differ by relationship. Two relationships thus give two entries with
    // the same port and servers.
    const auto& m = mode.value.front();
    const auto& s = settings.value.front();
    std::vector<report::Replication> out;
    out.reserve(relations.value.size());
    for (const auto& r : relations.value) {
      report::Replication rep;
      rep.State = std::to_string(r.ReplicationState);
      rep.Health = std::to_string(r.ReplicationHealth);
      rep.LastReplicationTimeUTC = ToTime(r.LastReplicationTime);
      // Keeps only what follows the last backslash of the relationship's InstanceId.
      rep.RelationshipType = std::string(LastPart(r.InstanceId, '\\'));
      rep.Port = std::to_string(s.RecoveryServerPortNumber);
      rep.Mode = std::to_string(m.ReplicationMode);
      rep.FrequencyInSec = s.ReplicationInterval;
      rep.PrimaryServer = s.PrimaryHostSystem;
      rep.ReplicaServer = s.RecoveryHostSystem;
      rep.AuthenticationType = std::to_string(s.AuthenticationType);
      out.push_back(std::move(rep));
    }
    return out;
  });
}

// --- guest ------------------------------------------------------------------------------

guest::guest(collectorBase base, std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer)
    : collectorBase(base),
      details_(base),
      memory_(base),
      cpu_(base),
      disk_(base, files),
      replication_(base),
      network_(base, stdout_writer),
      guestservices_(base),
      snapshot_(base, std::move(files)) {}

// Fills one record part by part. Each step's value is stored whether or not the step failed, and a
// failure adds one log record and leaves the other parts untouched.
report::Guest guest::getGuest(const entities::MsvmComputerSystem& vm) {
  return RecoveryHandler(transactionID, "getGuestData", [&] {
    report::Guest g = details_.ParseGuest(vm);
    const std::string& id = g.InstanceID;
    // Passes the machine id and then the error, so each format given to it needs two placeholders
    // in that order. It holds id by reference, and id refers into g: the InstanceID must not
    // change while the steps run.
    auto failed = [&](std::string_view code, logger::LocatedFormat format, const Error& err) {
      log->Error(transactionID, code, format, id, err);
    };

    auto os = details_.GetOs(g);
    g.OS = std::move(os.value);
    if (!os.error.ok()) failed("unableToFetchOS", "error while fetching os for vm id %s; error %v", os.error);

    auto generation = details_.GetGeneration(g);
    g.VMGeneration = std::move(generation.value);
    if (!generation.error.ok()) {
      failed("unableToFetchVMGeneration", "error while fetching vm generation for vm id %s; error %v", generation.error);
    }

    auto mem = memory_.Get(g);
    g.Memory = std::move(mem.value);
    if (!mem.error.ok()) failed("unableToFetchMemory", "error while fetching memory for vm id %s; error %v", mem.error);

    auto cpus = cpu_.Get(g);
    g.NoOfvCPU = cpus.value;
    if (!cpus.error.ok()) failed("unableToFetchCPU", "error while fetching cpu for vm id %s; error %v", cpus.error);

    auto replications = replication_.Get(g);
    g.Replications = std::move(replications.value);
    if (!replications.error.ok()) {
      failed("unableToFetchReplication", "error while fetching replications for vm id %s; error %v", replications.error);
    }

    // One disk entry is added for each machine, even when all three disk steps fail.
    report::Disk d;
    auto capacity = disk_.AllocatedSpace(g);
    d.CapacityInBytes = capacity.value;
    if (!capacity.error.ok()) {
      failed("unableToFetchDiskAllocatedSpace", "error while fetching disk allocated space for vm id %s; error %v",
             capacity.error);
    }
    auto path = disk_.DiskPath(g);
    d.DiskPath = path.value;
    if (!path.error.ok()) failed("unableToFetchDiskPath", "error while fetching disk path for vm id %s; error %v", path.error);
    // Depends on the path step just above. If that left the path empty, this step fails too and
    // the log gets a record for each of them.
    auto consumed = disk_.ConsumedSpace(g, path.value);
    d.ConsumptionInBytes = consumed.value;
    if (!consumed.error.ok()) {
      failed("unableToFetchDiskConsumptionSpace", "error while fetching disk consumption space for vm id %s; error %v",
             consumed.error);
    }
    g.Disks.push_back(std::move(d));

    auto networks = network_.Get(g);
    g.Networks = std::move(networks.value);
    if (!networks.error.ok()) failed("unableToFetchNetwork", "error while fetching network for vm id %s; error %v", networks.error);

    auto services = guestservices_.Get(g);
    g.IntegrationServices = std::move(services.value);
    if (!services.error.ok()) {
      failed("unableToFetchIntegrationServices", "error while fetching integration services for vm id %s; error %v",
             services.error);
    }

    auto snapshots = snapshot_.Get(g);
    g.Snapshots = std::move(snapshots.value);
    if (!snapshots.error.ok()) {
      failed("unableToFetchSnapshot", "error while fetching snapshot for vm id %s; error %v", snapshots.error);
    }
    // Must follow the assignment of Snapshots, from which the list is derived. The count is that
    // of the list, not of g.Snapshots, so the two reported values agree.
    g.SnapshotsList = getSnapshotList(g.Snapshots);
    g.SnapshotsCount = static_cast<std::int32_t>(g.SnapshotsList.size());
    return g;
  });
}

// Keeps the machines in the order the query returned them, one record for each. No machines gives
// an empty list, not an error.
Result<std::vector<report::Guest>> guest::GetGuestInfo() {
  Result<std::vector<entities::MsvmComputerSystem>> vms = details_.GetVMs();
  if (!vms.ok()) return Errorf("error while fetching GetVMs; error:  %v", vms.error());
  std::vector<report::Guest> out;
  out.reserve(vms->size());
  for (const auto& vm : *vms) out.push_back(getGuest(vm));
  return out;
}

// Bundles repository, logger and transaction id into one base that the constructor hands to each
// part, so all parts of a report query the same repository. The file system goes to the disk and
// snapshot parts and the writer to the network part; the writer is a plain pointer and must
// outlive the collector.
std::shared_ptr<Guest> NewGuestInfo(std::shared_ptr<logger::Log> log, const std::string& transaction_id,
                                    std::shared_ptr<repositories::WMIRepo> wmi,
                                    std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer) {
  return std::make_shared<guest>(collectorBase{std::move(wmi), std::move(log), transaction_id}, std::move(files),
                                 stdout_writer);
}

}  // namespace hv::inventory
