// WMIRepo: one operation per WQL query against Hyper-V, failover-cluster, iSCSI-initiator
// and CIM classes. Operations do not interpret rows and return errors unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime/logger/log.h"
#include "src/entities/row_mapping.h"
#include "src/entities/wmi_records.h"
#include "src/repositories/query_result.h"
#include "lib/wmi/client.h"
#include "src/repositories/wmi_queries.h"

namespace hv::repositories {

class WMIRepo {
 public:
  virtual ~WMIRepo() = default;

  using S = const std::string&;
  virtual QueryResult<entities::MsvmComputerSystem> GetMsvmComputerSystem() = 0;
  virtual QueryResult<entities::MsvmComputerSystem> GetMsvmComputerSystemForHost() = 0;
  virtual QueryResult<entities::MsvmComputerSystemReplicationMode> GetMsvmComputerSystemReplicationMode(S vm_id) = 0;
  virtual QueryResult<entities::Msvm_ReplicationRelationship> GetMsvm_ReplicationRelationship(S vm_id) = 0;
  virtual QueryResult<entities::Msvm_ReplicationSettingData> GetMsvm_ReplicationSettingData(S vm_id) = 0;
  virtual QueryResult<entities::MsvmKvpExchangeComponent> GetMsvmKvpExchangeComponent(S vm_id) = 0;
  virtual QueryResult<entities::MsvmVirtualSystemSettingData> GetMsvmVirtualSystemSettingData(S vm_id) = 0;
  virtual QueryResult<entities::MsvmMemorySettingData> GetMsvmMemorySettingData(S vm_id) = 0;
  virtual QueryResult<entities::MsvmProcessorData> GetMsvmProcessorData(S vm_id) = 0;
  virtual QueryResult<entities::MsvmLogicalDisk> GetMsvmLogicalDisk(S vm_id) = 0;
  virtual QueryResult<entities::MsvmStorageAllocationSettingData> GetMsvmStorageAllocationSettingData(S vm_id) = 0;
  virtual QueryResult<entities::MsvmResourceAllocationSettingData> GetMsvmResourceAllocationSettingData(S vm_id) = 0;
  // The synthetic ports followed by the emulated ports of the VM, in the given namespace.
  virtual QueryResult<entities::MsvmSyntheticEthernetPort> GetMsvm_EmulatedEthernetPort(S vm_id, S wmi_namespace) = 0;
  virtual QueryResult<entities::Msvm_GuestNetworkAdapterConfiguration> GetMsvm_GuestNetworkAdapterConfiguration(
      S pattern) = 0;
  virtual QueryResult<entities::Msvm_EthernetPortAllocationSettingData> GetMsvm_EthernetPortAllocationSettingData(
      S pattern) = 0;
  virtual QueryResult<entities::Msvm_VirtualEthernetSwitch> GetMsvm_VirtualEthernetSwitch(S switch_name) = 0;
  virtual QueryResult<entities::MsvmEthernetPortSettingData> GetNetworkPortSettingData(S mac_address) = 0;
  virtual QueryResult<entities::MsvmEthernetPortSettingData> GetLegacyNetworkPortSettingData(S mac_address) = 0;
  virtual QueryResult<entities::MsvmEthernetSwitchPortVlanSettingData> GetVLANv2(S port_setting_key) = 0;
  // quoted_port_name arrives with its own double quotes.
  virtual QueryResult<entities::MsvmVLANEndpointSettingData> GetVLANv1(S quoted_port_name) = 0;
  virtual QueryResult<entities::MsvmSwitchPort> GetvSwitchPortV1(S quoted_port_name) = 0;
  virtual QueryResult<entities::MsvmVirtualSwitch> GetvSwitchV1(S switch_name) = 0;
  // Never fails: a class whose query fails is logged and skipped.
  virtual QueryResult<entities::MsvmIntegrationServices> GetMsvmIntegrationServices(S vm_id) = 0;
  virtual QueryResult<entities::MsvmVirtualSystemSettingDataSnapshot> GetSnapshot(S vm_id) = 0;
  virtual QueryResult<entities::MsvmVirtualSystemSettingDataSnapshot2k8> GetSnapshotFor2k8(S vm_id) = 0;
  virtual QueryResult<entities::MsvmVirtualSystemGlobalSettingData> GetSnapshotPath2k8(S vm_id) = 0;
  virtual QueryResult<entities::MSCluster> GetCluster() = 0;
  virtual QueryResult<entities::MSClusterNode> GetClusterNode() = 0;
  virtual QueryResult<entities::MSClusterResource> GetClusterResource() = 0;
  virtual QueryResult<entities::MSClusterClusterSharedVolume> GetCSV() = 0;
  virtual QueryResult<entities::Win32Volume> GetWin32Volume(S escaped_volume_name) = 0;
  virtual QueryResult<entities::MSiSCSIConnectionStatistics> GetISCSITargetStatus(S target_name) = 0;
  virtual QueryResult<entities::Win32DiskDrive> GetISCSILunDiskDetails(S device_id_fragment) = 0;
  virtual QueryResult<entities::Win32DiskPartition> GetISCSILunDiskPartitions(std::int64_t disk_index) = 0;
};

// The classes GetMsvmIntegrationServices reads, in order.
const std::vector<std::string>& getServiceClasses();

// The integration services of one VM over every class of getServiceClasses, read by
// fetch_one(i) for the i-th class. A class whose query fails is logged and skipped; the
// records of the others are kept, in class order.
QueryResult<entities::MsvmIntegrationServices> CollectIntegrationServices(
    logger::Log& log, std::string_view transaction_id, std::string_view vm_id,
    const std::function<QueryResult<entities::MsvmIntegrationServices>(std::size_t)>& fetch_one);

// The records of one query's rows and its error. Rows read before a failure are mapped and
// kept; a conversion failure among them comes first, else the read failure, else a field
// mismatch. A query that failed before reading rows leaves `records` as it was.
template <class R>
Error MapQueryRows(const wmi::QueryRows& read, std::vector<R>& records) {
  if (!read.reading) return read.error;
  records.clear();
  Error mapped = entities::MapRows(read.value, records);
  if (read.error.ok() || (!mapped.ok() && !wmi::IsFailure(mapped, wmi::FailureKind::kPropertyNotFound))) return mapped;
  return read.error;
}

// Runs wql in primary_namespace; on any failure runs it once more in fallback_namespace and
// returns that second outcome. A run that gets as far as reading rows replaces `records`.
template <class R>
Error executeWMIQuery(wmi::QueryClient& client, std::string_view wql, std::string_view primary_namespace,
                      std::string_view fallback_namespace, std::vector<R>& records) {
  auto run = [&](std::string_view wmi_namespace) -> Error {
    return MapQueryRows(client.Read(wmi_namespace, wql), records);
  };
  if (Error first = run(primary_namespace); first.ok()) return Error();
  return run(fallback_namespace);
}

// The repository over a query client (the process's: wmi::SessionQueryClient).
std::shared_ptr<WMIRepo> NewWMIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                    std::shared_ptr<wmi::QueryClient> client);

}  // namespace hv::repositories
