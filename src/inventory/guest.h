// The guest collector: one inventory record per virtual machine of the host, with its
// identity and state, operating system, generation, memory, processors, disk, replication,
// networks, integration services and checkpoints.
//
//   std::shared_ptr<Guest> guests = inventory::NewGuestInfo(log, txn, wmi_repo, files, &stdout_writer);
//   Result<std::vector<report::Guest>> list = guests->GetGuestInfo();
//
// Only listing the machines is essential; every other step that fails is logged with its
// code ("unableToFetchOS", ...) and leaves its field empty. Every step runs under the fault
// guard RecoveryHandler with its collector name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/util/io.h"
#include "src/entities/wmi_records.h"
#include "lib/files/file_system.h"
#include "src/inventory/network.h"
#include "src/inventory/snapshot.h"
#include "src/inventory/step.h"

namespace hv::inventory {

class Guest {
 public:
  virtual ~Guest() = default;
  // The machines in WMI's order; the error "error while fetching GetVMs; error:  <cause>"
  // (two blanks) when they cannot be listed.
  virtual Result<std::vector<report::Guest>> GetGuestInfo() = 0;
};

// Machine list, identity, operating system and generation.
class guestDetails : public collectorBase {
 public:
  explicit guestDetails(collectorBase base) : collectorBase(std::move(base)) {}
  // "failed to get vm data; error <cause>".
  Result<std::vector<entities::MsvmComputerSystem>> GetVMs();
  report::Guest ParseGuest(const entities::MsvmComputerSystem& vm) const;
  Step<std::optional<report::OS>> GetOs(const report::Guest& guest);  // guarded: "guestOSData"
  Step<std::string> GetGeneration(const report::Guest& guest);        // guarded: "guestGenerationData"
};

class memory : public collectorBase {
 public:
  explicit memory(collectorBase base) : collectorBase(std::move(base)) {}
  Step<std::optional<report::Memory>> Get(const report::Guest& guest);  // "guestMemoryData"
  static report::Memory parse(const entities::MsvmMemorySettingData& row);
};

class cpu : public collectorBase {
 public:
  explicit cpu(collectorBase base) : collectorBase(std::move(base)) {}
  Step<std::int32_t> Get(const report::Guest& guest);  // "guestNoOfCPUData"
};

class disk : public collectorBase {
 public:
  disk(collectorBase base, std::shared_ptr<files::FileSystem> files)
      : collectorBase(std::move(base)), files_(std::move(files)) {}
  Step<std::uint64_t> AllocatedSpace(const report::Guest& guest);                    // "guestDiskAllocatedSpaceData"
  Step<std::string> DiskPath(const report::Guest& guest);                            // "guestDiskPathData"
  Step<std::uint64_t> ConsumedSpace(const report::Guest& guest, const std::string& path);  // "guestDiskConsumedSpaceData"

 private:
  Step<std::string> diskPath2k8(const report::Guest& guest);
  std::shared_ptr<files::FileSystem> files_;
};

class guestservices : public collectorBase {
 public:
  explicit guestservices(collectorBase base) : collectorBase(std::move(base)) {}
  Step<std::vector<report::IntegrationService>> Get(const report::Guest& guest);  // "guestIntegrationServicesData"
};

class replication : public collectorBase {
 public:
  explicit replication(collectorBase base) : collectorBase(std::move(base)) {}
  Step<std::vector<report::Replication>> Get(const report::Guest& guest);  // "guestReplicationData"
};

class guest final : public Guest, public collectorBase {
 public:
  guest(collectorBase base, std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer);
  Result<std::vector<report::Guest>> GetGuestInfo() override;
  // One machine; a fault stopped by the guard ("getGuestData") gives an empty record.
  report::Guest getGuest(const entities::MsvmComputerSystem& vm);

 private:
  guestDetails details_;
  inventory::memory memory_;
  inventory::cpu cpu_;
  inventory::disk disk_;
  inventory::replication replication_;
  inventory::network network_;
  inventory::guestservices guestservices_;
  inventory::snapshot snapshot_;
};

// Over a repository, a file system (disk sizes) and the writer of standard output (the
// line for a guest address that cannot be read).
std::shared_ptr<Guest> NewGuestInfo(std::shared_ptr<logger::Log> log, const std::string& transaction_id,
                                    std::shared_ptr<repositories::WMIRepo> wmi,
                                    std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer);

}  // namespace hv::inventory
