/*
 * Turns each repository operation into a query call, runs it in one namespace and, on failure,
 * once more, and maps the rows into typed records. The Get methods choose a query and its argument
 * and pass them through Run or RunIn to Execute, which picks the runner, retries and fills the
 * result. The ethernet port and integration services operations join the records of several such
 * calls. The factories at the end decide whether the report's runner is the direct one or a bulk
 * one over the same client.
 */
#include "src/repositories/wmi_repo.h"

#include "src/repositories/bulk_wmi_repo.h"
#include "src/repositories/query_runner.h"

namespace hv::repositories {
namespace {

using namespace hv::entities;  // NOLINT: the record names read better unqualified here

// The operations, each once: the query of wmi_queries.h with its arguments, run by the
// direct runner (a host query) or by the report's runner (direct or bulk).
class wmiRepo final : public BulkWMIRepo {
 public:
  // Both runners may be the same object, as NewWMIRepo passes them; Execute uses them without
  // telling them apart.
  wmiRepo(std::shared_ptr<logger::Log> log, std::string transaction_id, std::shared_ptr<QueryRunner> direct,
          std::shared_ptr<QueryRunner> runner)
      : log_(std::move(log)),
        transactionID_(std::move(transaction_id)),
        direct_(std::move(direct)),
        runner_(std::move(runner)) {}

  // Reaches the report's runner only; direct_ gets no call.
  void Release() override { runner_->Release(); }

  QueryResult<MsvmComputerSystem> GetMsvmComputerSystem() override {
    // Comes before the query, so listing the computer systems is what opens a new report on the
    // runner. Callers should list them before asking the per-VM questions of that report.
    runner_->BeginReport();
    return Run<MsvmComputerSystem>(wql::kComputerSystem);
  }
  // Unlike GetMsvmComputerSystem, this leaves the runner's current report alone, so it can be
  // called in the middle of one.
  QueryResult<MsvmComputerSystem> GetMsvmComputerSystemForHost() override {
    return Run<MsvmComputerSystem>(wql::kComputerSystemForHost);
  }
  QueryResult<MsvmComputerSystemReplicationMode> GetMsvmComputerSystemReplicationMode(S vm_id) override {
    return Run<MsvmComputerSystemReplicationMode>(wql::kReplicationMode, vm_id);
  }
  QueryResult<Msvm_ReplicationRelationship> GetMsvm_ReplicationRelationship(S vm_id) override {
    return Run<Msvm_ReplicationRelationship>(wql::kReplicationRelationship, vm_id);
  }
  QueryResult<Msvm_ReplicationSettingData> GetMsvm_ReplicationSettingData(S vm_id) override {
    return Run<Msvm_ReplicationSettingData>(wql::kReplicationSettingData, vm_id);
  }
  QueryResult<MsvmKvpExchangeComponent> GetMsvmKvpExchangeComponent(S vm_id) override {
    return Run<MsvmKvpExchangeComponent>(wql::kKvpExchangeComponent, vm_id);
  }
  QueryResult<MsvmVirtualSystemSettingData> GetMsvmVirtualSystemSettingData(S vm_id) override {
    return Run<MsvmVirtualSystemSettingData>(wql::kVirtualSystemSettingData, vm_id);
  }
  QueryResult<MsvmMemorySettingData> GetMsvmMemorySettingData(S vm_id) override {
    return Run<MsvmMemorySettingData>(wql::kMemorySettingData, vm_id);
  }
  QueryResult<MsvmProcessorData> GetMsvmProcessorData(S vm_id) override {
    return Run<MsvmProcessorData>(wql::kProcessorData, vm_id);
  }
  QueryResult<MsvmLogicalDisk> GetMsvmLogicalDisk(S vm_id) override {
    return Run<MsvmLogicalDisk>(wql::kLogicalDisk, vm_id);
  }
  QueryResult<MsvmStorageAllocationSettingData> GetMsvmStorageAllocationSettingData(S vm_id) override {
    return Run<MsvmStorageAllocationSettingData>(wql::kStorageAllocationSettingData, vm_id);
  }
  QueryResult<MsvmResourceAllocationSettingData> GetMsvmResourceAllocationSettingData(S vm_id) override {
    return Run<MsvmResourceAllocationSettingData>(wql::kResourceAllocationSettingData, vm_id);
  }

  // Joins two queries into one result. Each goes through RunIn, so a failing query is tried twice
  // in the caller's namespace, and one call here makes at most four runs.
  QueryResult<MsvmSyntheticEthernetPort> GetMsvm_EmulatedEthernetPort(S vm_id, S wmi_namespace) override {
    QueryResult<MsvmSyntheticEthernetPort> synthetic =
        RunIn<MsvmSyntheticEthernetPort>(wql::kSyntheticEthernetPort, wmi_namespace, vm_id);
    if (!synthetic.error.ok()) {
      log_->Error(transactionID_, "unableToFetchSyntheticPort", "error while fetching synthetic port for vm id %s; error %v",
                  vm_id, synthetic.error);
      // A synthetic failure ends the operation: records mapped before it are dropped and the
      // emulated query is not run.
      return {{}, synthetic.error};
    }
    QueryResult<MsvmSyntheticEthernetPort> emulated =
        RunIn<MsvmSyntheticEthernetPort>(wql::kEmulatedEthernetPort, wmi_namespace, vm_id);
    // Appended before the error is looked at, so an emulated failure still leaves the caller the
    // synthetic ports, plus any emulated ones mapped before it.
    synthetic.value.insert(synthetic.value.end(), std::make_move_iterator(emulated.value.begin()),
                           std::make_move_iterator(emulated.value.end()));
    // The synthetic query succeeded at this point, so the emulated outcome alone decides the
    // error. A caller that discards the records on error loses valid synthetic ports.
    synthetic.error = emulated.error;
    return synthetic;
  }

  QueryResult<Msvm_GuestNetworkAdapterConfiguration> GetMsvm_GuestNetworkAdapterConfiguration(S pattern) override {
    return Run<Msvm_GuestNetworkAdapterConfiguration>(wql::kGuestNetworkAdapterConfiguration, pattern);
  }
  QueryResult<Msvm_EthernetPortAllocationSettingData> GetMsvm_EthernetPortAllocationSettingData(S pattern) override {
    return Run<Msvm_EthernetPortAllocationSettingData>(wql::kEthernetPortAllocationSettingData, pattern);
  }
  QueryResult<Msvm_VirtualEthernetSwitch> GetMsvm_VirtualEthernetSwitch(S switch_name) override {
    return Run<Msvm_VirtualEthernetSwitch>(wql::kVirtualEthernetSwitch, switch_name);
  }
  QueryResult<MsvmEthernetPortSettingData> GetNetworkPortSettingData(S mac_address) override {
    return Run<MsvmEthernetPortSettingData>(wql::kNetworkPortSettingData, mac_address);
  }
  QueryResult<MsvmEthernetPortSettingData> GetLegacyNetworkPortSettingData(S mac_address) override {
    return Run<MsvmEthernetPortSettingData>(wql::kLegacyNetworkPortSettingData, mac_address);
  }
  QueryResult<MsvmEthernetSwitchPortVlanSettingData> GetVLANv2(S port_setting_key) override {
    return Run<MsvmEthernetSwitchPortVlanSettingData>(wql::kVlanV2, port_setting_key);
  }
  // The argument is passed on as it arrives; no quotes are added here, so a name without them
  // reaches the query bare.
  QueryResult<MsvmVLANEndpointSettingData> GetVLANv1(S quoted_port_name) override {
    return Run<MsvmVLANEndpointSettingData>(wql::kVlanV1, quoted_port_name);
  }
  QueryResult<MsvmSwitchPort> GetvSwitchPortV1(S quoted_port_name) override {
    return Run<MsvmSwitchPort>(wql::kSwitchPortV1, quoted_port_name);
  }
  QueryResult<MsvmVirtualSwitch> GetvSwitchV1(S switch_name) override {
    return Run<MsvmVirtualSwitch>(wql::kSwitchV1, switch_name);
  }

  // Runs the same query once per service class, with the class name as the part that varies. With
  // six classes and a fallback for each, one call makes between six and twelve runs.
  QueryResult<MsvmIntegrationServices> GetMsvmIntegrationServices(S vm_id) override {
    return CollectIntegrationServices(*log_, transactionID_, vm_id, [&](std::size_t i) {
      // Calls Execute directly because the Run overloads have no way to pass a class name. The
      // name is held as a view, which stays valid since getServiceClasses returns a static list.
      return Execute<MsvmIntegrationServices>(wql::kIntegrationServices, vm_id, {}, wql::kIntegrationServices.primary,
                                              wql::kIntegrationServices.fallback, getServiceClasses()[i]);
    });
  }

  QueryResult<MsvmVirtualSystemSettingDataSnapshot> GetSnapshot(S vm_id) override {
    return Run<MsvmVirtualSystemSettingDataSnapshot>(wql::kSnapshot, vm_id);
  }
  QueryResult<MsvmVirtualSystemSettingDataSnapshot2k8> GetSnapshotFor2k8(S vm_id) override {
    return Run<MsvmVirtualSystemSettingDataSnapshot2k8>(wql::kSnapshotFor2k8, vm_id);
  }
  QueryResult<MsvmVirtualSystemGlobalSettingData> GetSnapshotPath2k8(S vm_id) override {
    return Run<MsvmVirtualSystemGlobalSettingData>(wql::kSnapshotPath2k8, vm_id);
  }
  // The cluster queries take no argument, so both argument slots of the call stay empty.
  QueryResult<MSCluster> GetCluster() override {
    return Run<MSCluster>(wql::kCluster);
  }
  QueryResult<MSClusterNode> GetClusterNode() override {
    return Run<MSClusterNode>(wql::kClusterNode);
  }
  QueryResult<MSClusterResource> GetClusterResource() override {
    return Run<MSClusterResource>(wql::kClusterResource);
  }
  QueryResult<MSClusterClusterSharedVolume> GetCSV() override {
    return Run<MSClusterClusterSharedVolume>(wql::kClusterSharedVolume);
  }
  // Passed on as it arrives: this method does no escaping of its own.
  QueryResult<Win32Volume> GetWin32Volume(S escaped_volume_name) override {
    return Run<Win32Volume>(wql::kWin32Volume, escaped_volume_name);
  }
  QueryResult<MSiSCSIConnectionStatistics> GetISCSITargetStatus(S target_name) override {
    return Run<MSiSCSIConnectionStatistics>(wql::kIscsiTargetStatus, target_name);
  }
  QueryResult<Win32DiskDrive> GetISCSILunDiskDetails(S device_id_fragment) override {
    return Run<Win32DiskDrive>(wql::kIscsiLunDiskDetails, device_id_fragment);
  }
  // Picks the integer overload of Run, so the index travels in the call's number slot and the text
  // slot stays empty.
  QueryResult<Win32DiskPartition> GetISCSILunDiskPartitions(std::int64_t disk_index) override {
    return Run<Win32DiskPartition>(wql::kIscsiLunDiskPartitions, disk_index);
  }

 private:
  // The query with its argument, run in its primary then fallback namespace.
  template <class R>
  QueryResult<R> Run(const WmiQuery& query) {
    return Execute<R>(query, {}, {}, query.primary, query.fallback);
  }
  template <class R>
  QueryResult<R> Run(const WmiQuery& query, const std::string& argument) {
    // The text is always set here, even when it is empty, which differs from the overload without
    // an argument, where it is absent.
    return Execute<R>(query, argument, {}, query.primary, query.fallback);
  }
  template <class R>
  QueryResult<R> Run(const WmiQuery& query, std::int64_t number) {
    return Execute<R>(query, {}, number, query.primary, query.fallback);
  }
  // The same, both runs in the caller's namespace.
  template <class R>
  QueryResult<R> RunIn(const WmiQuery& query, std::string_view wmi_namespace, const std::string& argument) {
    // Giving the same namespace twice turns the fallback into a plain second attempt: the query's
    // own primary and fallback are not used.
    return Execute<R>(query, argument, {}, wmi_namespace, wmi_namespace);
  }
  // A run in the primary namespace and, when it fails, one in the fallback namespace, whose
  // outcome stands; a run that gets as far as reading rows replaces the records.
  template <class R>
  QueryResult<R> Execute(const WmiQuery& query, std::optional<std::string_view> argument,
                         std::optional<std::int64_t> number, std::string_view primary, std::string_view fallback,
                         std::string_view class_name = {}) {
    // The query's match kind decides the runner, not whether an argument was given. Match::kNone
    // marks a query that goes straight to the direct runner even in a bulk repository.
    QueryRunner& runner = query.match == Match::kNone ? *direct_ : *runner_;
    // One call object serves both runs; only the namespace differs between them. The argument and
    // class name are views, so the caller's strings must outlive this method, which they do
    // because the runs finish before it returns.
    const QueryCall call{query, argument, number, class_name, entities::FieldNames<R>()};
    QueryResult<R> result;
    // Writes into result.value by reference, so both runs share one record list. If the first run
    // fails after reading some rows and the second fails before reading any, the first run's
    // records remain beside the second run's error.
    const std::function<Error(const RunRows&)> map = [&](const RunRows& rows) {
      return MapRunRows(rows, result.value);
    };
    result.error = runner.Run(call, primary, map);
    // Only the error triggers the fallback. A successful primary run that finds no records is
    // final, so an empty result is not looked up again elsewhere.
    if (!result.error.ok()) result.error = runner.Run(call, fallback, map);
    return result;
  }

  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  std::shared_ptr<QueryRunner> direct_;
  std::shared_ptr<QueryRunner> runner_;
};

// Runs every question as its own query.
class directRunner final : public QueryRunner {
 public:
  explicit directRunner(std::shared_ptr<wmi::QueryClient> client) : client_(std::move(client)) {}
  // Calls map once per read, also when the read failed: the failure travels inside the rows, and
  // what map returns becomes the outcome that Execute tests. BeginReport and Release are not
  // overridden, as nothing is kept between calls.
  Error Run(const QueryCall& call, std::string_view wmi_namespace,
            const std::function<Error(const RunRows&)>& map) override {
    return map(RunRows::Of(client_->Read(wmi_namespace, call.Text())));
  }

 private:
  std::shared_ptr<wmi::QueryClient> client_;
};

}  // namespace

// Sets no error on the combined result, so a caller can't tell a VM without services from one
// whose queries failed except through the log.
QueryResult<MsvmIntegrationServices> CollectIntegrationServices(
    logger::Log& log, std::string_view transaction_id, std::string_view vm_id,
    const std::function<QueryResult<MsvmIntegrationServices>(std::size_t)>& fetch_one) {
  QueryResult<MsvmIntegrationServices> all;
  const std::vector<std::string>& classes = getServiceClasses();
  for (std::size_t i = 0; i < classes.size(); ++i) {
    QueryResult<MsvmIntegrationServices> one = fetch_one(i);
    if (!one.error.ok()) {
      log.Error(transaction_id, "unableToFetchIntegrationServices",
                "error while fetching integration services for class %s and vm id %s; error %v", classes[i], vm_id,
                one.error);
      // Skips the whole class, including records mapped before its error. If only the second of
      // six classes fails, the result holds the first, then the third to sixth.
      continue;
    }
    all.value.insert(all.value.end(), std::make_move_iterator(one.value.begin()),
                     std::make_move_iterator(one.value.end()));
  }
  return all;
}

// The order here fixes the order of the combined records, and the index given to fetch_one refers
// to it. The list is built on first use and lives until the process ends, so references and views
// into it stay valid.
const std::vector<std::string>& getServiceClasses() {
  static const std::vector<std::string> classes = {
      "Msvm_HeartbeatComponentSettingData", "Msvm_KvpExchangeComponentSettingData",
      "Msvm_ShutdownComponentSettingData",  "Msvm_TimeSyncComponentSettingData",
      "Msvm_VssComponentSettingData",       "Msvm_GuestServiceInterfaceComponentSettingData",
  };
  return classes;
}

std::shared_ptr<QueryRunner> NewDirectRunner(std::shared_ptr<wmi::QueryClient> client) {
  return std::make_shared<directRunner>(std::move(client));
}

std::shared_ptr<WMIRepo> NewWMIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                    std::shared_ptr<wmi::QueryClient> client) {
  // One direct runner fills both roles, so every query is read on its own whatever its match kind.
  auto direct = NewDirectRunner(std::move(client));
  return std::make_shared<wmiRepo>(std::move(log), std::move(transaction_id), direct, direct);
}

std::shared_ptr<BulkWMIRepo> NewBulkWMIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                            std::shared_ptr<wmi::QueryClient> client) {
  // The client is copied into both runners rather than moved, because the order in which arguments
  // are evaluated is unspecified and a move could leave the other runner with a null pointer.
  return std::make_shared<wmiRepo>(std::move(log), std::move(transaction_id), NewDirectRunner(client),
                                   NewBulkRunner(client));
}

}  // namespace hv::repositories
