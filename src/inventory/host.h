// The host collector: the failover cluster (nodes, resources, shared volumes with their
// capacity) and the iSCSI storage (targets, their state and LUNs). Failures never fail the
// report: the part is left out and the failure logged once with its code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/inventory/step.h"
#include "src/repositories/iscsi_repo.h"

namespace hv::inventory {

class Host {
 public:
  virtual ~Host() = default;
  // The host record; never fails.
  virtual Result<std::shared_ptr<report::Host>> HostInfo() = 0;
};

class cluster : public collectorBase {
 public:
  explicit cluster(collectorBase base) : collectorBase(std::move(base)) {}
  // Guarded ("hostClusterData"). Fails on a host that is not a cluster node.
  Step<std::optional<report::Cluster>> Cluster();
  report::Cluster parse(const entities::MSCluster& row, const std::vector<entities::MSClusterNode>& nodes,
                        const std::vector<entities::MSClusterResource>& resources) const;
  Step<std::vector<report::CSV>> getCSV();
};

class storage : public collectorBase {
 public:
  storage(collectorBase base, std::shared_ptr<repositories::ISCSIRepo> iscsi)
      : collectorBase(std::move(base)), iscsi_(std::move(iscsi)) {}
  // Guarded ("hostStorageData").
  Step<std::optional<report::Storage>> Storage();
  Step<std::vector<report::ISCSI>> getISCSI();
  // "Connected" when the target has connection statistics, "Inactive" otherwise.
  Step<std::string> getState(const std::string& target_name);
  std::vector<report::LUN> getLuns(const entities::ISCSISessionID& session);
  // (disk model, number of partitions) of the device path's disk.
  std::pair<std::string, std::int32_t> getDiskNameAndPartirion(const std::string& device_path);

 private:
  std::shared_ptr<repositories::ISCSIRepo> iscsi_;
};

class host final : public Host {
 public:
  host(std::shared_ptr<logger::Log> log, std::string transaction_id, inventory::cluster c, inventory::storage s)
      : log_(std::move(log)), transactionID_(std::move(transaction_id)), cluster_(std::move(c)), storage_(std::move(s)) {}
  Result<std::shared_ptr<report::Host>> HostInfo() override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  inventory::cluster cluster_;
  inventory::storage storage_;
};

// Over a repository (the host's queries run as they are) and the iSCSI repository.
std::shared_ptr<Host> NewHostInfo(std::shared_ptr<logger::Log> log, const std::string& transaction_id,
                                  std::shared_ptr<repositories::WMIRepo> wmi,
                                  std::shared_ptr<repositories::ISCSIRepo> iscsi);

}  // namespace hv::inventory
