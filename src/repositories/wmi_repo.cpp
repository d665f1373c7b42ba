#include "src/repositories/wmi_repo.h"

#include "src/repositories/wmi_session.h"

namespace hv::repositories {
namespace {

using namespace hv::entities;  // NOLINT: the record names read better unqualified here

constexpr std::string_view kV2 = kNamespaceV2;
constexpr std::string_view kV1 = kNamespaceV1;

constexpr std::string_view kComputerSystemColumns =
    "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem ";
constexpr std::string_view kPortColumns = "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM ";

class wmiRepo final : public WMIRepo {
 public:
  wmiRepo(std::shared_ptr<logger::Log> log, std::string transaction_id, std::shared_ptr<wmi::QueryClient> client)
      : log_(std::move(log)), transactionID_(std::move(transaction_id)), client_(std::move(client)) {}

  QueryResult<MsvmComputerSystem> GetMsvmComputerSystem() override {
    return Run<MsvmComputerSystem>(std::string(kComputerSystemColumns) + "WHERE Caption = 'Virtual Machine'", kV2,
                                   kV1);
  }
  QueryResult<MsvmComputerSystem> GetMsvmComputerSystemForHost() override {
    return Run<MsvmComputerSystem>(std::string(kComputerSystemColumns) + "WHERE Caption = 'Hosting Computer System'",
                                   kV2, kV1);
  }
  QueryResult<MsvmComputerSystemReplicationMode> GetMsvmComputerSystemReplicationMode(S vm_id) override {
    return Run<MsvmComputerSystemReplicationMode>(
        Sprintf("SELECT ReplicationMode FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine' AND Name='%s'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<Msvm_ReplicationRelationship> GetMsvm_ReplicationRelationship(S vm_id) override {
    return Run<Msvm_ReplicationRelationship>(
        Sprintf("SELECT ElementName, InstanceId, ReplicationState, ReplicationHealth, LastReplicationTime FROM "
                "Msvm_ReplicationRelationship where InstanceID like '%%%s%%'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<Msvm_ReplicationSettingData> GetMsvm_ReplicationSettingData(S vm_id) override {
    return Run<Msvm_ReplicationSettingData>(
        Sprintf("SELECT ElementName, ReplicationInterval, PrimaryHostSystem, RecoveryHostSystem, "
                "RecoveryServerPortNumber, AuthenticationType FROM Msvm_ReplicationSettingData Where InstanceID like "
                "'%%%s%%'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmKvpExchangeComponent> GetMsvmKvpExchangeComponent(S vm_id) override {
    return Run<MsvmKvpExchangeComponent>(
        Sprintf("SELECT GuestIntrinsicExchangeItems,GuestExchangeItems FROM Msvm_KvpExchangeComponent WHERE "
                "SystemName = '%s'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmVirtualSystemSettingData> GetMsvmVirtualSystemSettingData(S vm_id) override {
    return Run<MsvmVirtualSystemSettingData>(
        Sprintf("SELECT VirtualSystemSubType FROM Msvm_VirtualSystemSettingData where VirtualSystemType = "
                "'Microsoft:Hyper-V:System:Realized' and VirtualSystemIdentifier= '%s'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmMemorySettingData> GetMsvmMemorySettingData(S vm_id) override {
    return Run<MsvmMemorySettingData>(
        Sprintf("SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity FROM Msvm_MemorySettingData where "
                "Caption='Memory' and InstanceID like '%%%s%%'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmProcessorData> GetMsvmProcessorData(S vm_id) override {
    return Run<MsvmProcessorData>(
        Sprintf("SELECT SystemName FROM Msvm_Processor where ElementName='Processor' and SystemName = '%s'", vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmLogicalDisk> GetMsvmLogicalDisk(S vm_id) override {
    return Run<MsvmLogicalDisk>(
        Sprintf("SELECT BlockSize,NumberOfBlocks FROM Msvm_LogicalDisk where Caption='Hard Disk Image' and "
                "SystemName='%s'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmStorageAllocationSettingData> GetMsvmStorageAllocationSettingData(S vm_id) override {
    return Run<MsvmStorageAllocationSettingData>(
        Sprintf("SELECT HostResource from Msvm_StorageAllocationSettingData where ElementName = 'Hard Disk Image' "
                "and InstanceID like '%%%s%%'",
                vm_id),
        kV2, kV2);
  }
  QueryResult<MsvmResourceAllocationSettingData> GetMsvmResourceAllocationSettingData(S vm_id) override {
    return Run<MsvmResourceAllocationSettingData>(
        Sprintf("SELECT Connection from Msvm_ResourceAllocationSettingData where ElementName = 'Hard Disk Image' and "
                "InstanceID like '%%%s%%'",
                vm_id),
        kV1, kV1);
  }

  QueryResult<MsvmSyntheticEthernetPort> GetMsvm_EmulatedEthernetPort(S vm_id, S wmi_namespace) override {
    QueryResult<MsvmSyntheticEthernetPort> synthetic = Run<MsvmSyntheticEthernetPort>(
        Sprintf(std::string(kPortColumns) + "Msvm_SyntheticEthernetPort WHERE SystemName = '%s'", vm_id),
        wmi_namespace, wmi_namespace);
    if (synthetic.error) {
      log_->Error(transactionID_, "unableToFetchSyntheticPort", "error while fetching synthetic port for vm id %s; error %v",
                  vm_id, synthetic.error);
      return {{}, synthetic.error};
    }
    QueryResult<MsvmSyntheticEthernetPort> emulated = Run<MsvmSyntheticEthernetPort>(
        Sprintf(std::string(kPortColumns) + "Msvm_EmulatedEthernetPort WHERE SystemName = '%s'", vm_id),
        wmi_namespace, wmi_namespace);
    synthetic.records.insert(synthetic.records.end(), std::make_move_iterator(emulated.records.begin()),
                             std::make_move_iterator(emulated.records.end()));
    synthetic.error = emulated.error;
    return synthetic;
  }

  QueryResult<Msvm_GuestNetworkAdapterConfiguration> GetMsvm_GuestNetworkAdapterConfiguration(S pattern) override {
    return Run<Msvm_GuestNetworkAdapterConfiguration>(
        Sprintf("SELECT IPAddresses FROM Msvm_GuestNetworkAdapterConfiguration where InstanceID Like '%%%s%%'",
                pattern),
        kV2, kV1);
  }
  QueryResult<Msvm_EthernetPortAllocationSettingData> GetMsvm_EthernetPortAllocationSettingData(S pattern) override {
    return Run<Msvm_EthernetPortAllocationSettingData>(
        Sprintf("SELECT ElementName, Parent, HostResource from Msvm_EthernetPortAllocationSettingData where Parent "
                "Like '%%%s%%'",
                pattern),
        kV2, kV1);
  }
  QueryResult<Msvm_VirtualEthernetSwitch> GetMsvm_VirtualEthernetSwitch(S switch_name) override {
    return Run<Msvm_VirtualEthernetSwitch>(
        Sprintf("SELECT Name, ElementName, Status from Msvm_VirtualEthernetSwitch where Name = '%s'", switch_name),
        kV2, kV1);
  }
  QueryResult<MsvmEthernetPortSettingData> GetNetworkPortSettingData(S mac_address) override {
    return Run<MsvmEthernetPortSettingData>(
        Sprintf("SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData where "
                "Address='%s'",
                mac_address),
        kV2, kV1);
  }
  QueryResult<MsvmEthernetPortSettingData> GetLegacyNetworkPortSettingData(S mac_address) override {
    return Run<MsvmEthernetPortSettingData>(
        Sprintf("SELECT Address, InstanceID, Connection from Msvm_EmulatedEthernetPortSettingData where "
                "Address='%s'",
                mac_address),
        kV2, kV1);
  }
  QueryResult<MsvmEthernetSwitchPortVlanSettingData> GetVLANv2(S port_setting_key) override {
    return Run<MsvmEthernetSwitchPortVlanSettingData>(
        Sprintf("SELECT AccessVlanId FROM Msvm_EthernetSwitchPortVlanSettingData where InstanceID LIKE '%%%s%%'",
                port_setting_key),
        kV2, kV2);
  }
  QueryResult<MsvmVLANEndpointSettingData> GetVLANv1(S quoted_port_name) override {
    return Run<MsvmVLANEndpointSettingData>(
        Sprintf("SELECT AccessVLAN FROM Msvm_VLANEndpointSettingData where ElementName=%s", quoted_port_name), kV1,
        kV2);
  }
  QueryResult<MsvmSwitchPort> GetvSwitchPortV1(S quoted_port_name) override {
    return Run<MsvmSwitchPort>(Sprintf("SELECT Name, SystemName from Msvm_SwitchPort where Name=%s", quoted_port_name),
                               kV1, kV1);
  }
  QueryResult<MsvmVirtualSwitch> GetvSwitchV1(S switch_name) override {
    return Run<MsvmVirtualSwitch>(
        Sprintf("SELECT ElementName from Msvm_VirtualSwitch where Name='%s'", switch_name), kV1, kV1);
  }

  QueryResult<MsvmIntegrationServices> GetMsvmIntegrationServices(S vm_id) override {
    QueryResult<MsvmIntegrationServices> all;
    for (const std::string& service_class : getServiceClasses()) {
      QueryResult<MsvmIntegrationServices> one = Run<MsvmIntegrationServices>(
          Sprintf("SELECT * FROM %s where InstanceID Like '%%%s%%'", service_class, vm_id), kV2, kV1);
      if (one.error) {
        log_->Error(transactionID_, "unableToFetchIntegrationServices",
                    "error while fetching integration services for class %s and vm id %s; error %v", service_class,
                    vm_id, one.error);
        continue;
      }
      all.records.insert(all.records.end(), std::make_move_iterator(one.records.begin()),
                         std::make_move_iterator(one.records.end()));
    }
    return all;
  }

  QueryResult<MsvmVirtualSystemSettingDataSnapshot> GetSnapshot(S vm_id) override {
    return Run<MsvmVirtualSystemSettingDataSnapshot>(
        Sprintf("SELECT VirtualSystemIdentifier,ElementName,ConfigurationDataRoot,ConfigurationFile,CreationTime,"
                "Parent,ConfigurationID,Description FROM Msvm_VirtualSystemSettingData WHERE "
                "VirtualSystemIdentifier= '%s' and Description = 'Checkpoint settings for the virtual machine.'",
                vm_id),
        kV2, kV1);
  }
  QueryResult<MsvmVirtualSystemSettingDataSnapshot2k8> GetSnapshotFor2k8(S vm_id) override {
    return Run<MsvmVirtualSystemSettingDataSnapshot2k8>(
        Sprintf("SELECT SystemName,ElementName,InstanceID,CreationTime,Parent,Description FROM "
                "Msvm_VirtualSystemSettingData WHERE SystemName= '%s' and Description = 'Snapshot settings for the "
                "virtual machine.'",
                vm_id),
        kV1, kV1);
  }
  QueryResult<MsvmVirtualSystemGlobalSettingData> GetSnapshotPath2k8(S vm_id) override {
    return Run<MsvmVirtualSystemGlobalSettingData>(
        Sprintf("SELECT SystemName,SnapshotDataRoot FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = '%s'",
                vm_id),
        kV1, kV1);
  }
  QueryResult<MSCluster> GetCluster() override {
    return Run<MSCluster>("SELECT Name,QuorumType FROM MSCluster_Cluster", kNamespaceCluster, kNamespaceCluster);
  }
  QueryResult<MSClusterNode> GetClusterNode() override {
    return Run<MSClusterNode>("SELECT Name, State FROM MSCluster_Node", kNamespaceCluster, kNamespaceCluster);
  }
  QueryResult<MSClusterResource> GetClusterResource() override {
    return Run<MSClusterResource>(
        "SELECT Name, State FROM MSCluster_Resource where Type='Network Name' OR Type='IP Address'",
        kNamespaceCluster, kNamespaceCluster);
  }
  QueryResult<MSClusterClusterSharedVolume> GetCSV() override {
    return Run<MSClusterClusterSharedVolume>("SELECT Name, VolumeName FROM MSCluster_ClusterSharedVolume",
                                             kNamespaceCluster, kNamespaceCluster);
  }
  QueryResult<Win32Volume> GetWin32Volume(S escaped_volume_name) override {
    return Run<Win32Volume>(
        Sprintf("SELECT Label, Capacity, FreeSpace FROM Win32_Volume WHERE DeviceId Like '%%%s%%'",
                escaped_volume_name),
        kNamespaceCIMV2, kNamespaceCIMV2);
  }
  QueryResult<MSiSCSIConnectionStatistics> GetISCSITargetStatus(S target_name) override {
    return Run<MSiSCSIConnectionStatistics>(
        Sprintf("SELECT InstanceName FROM MSiSCSI_ConnectionStatistics where Instancename Like '%%%s%%'", target_name),
        kNamespaceWMI, kNamespaceWMI);
  }
  QueryResult<Win32DiskDrive> GetISCSILunDiskDetails(S device_id_fragment) override {
    return Run<Win32DiskDrive>(
        Sprintf("SELECT Model,Index FROM Win32_DiskDrive where PNPDeviceID Like '%%%s%%'", device_id_fragment),
        kNamespaceCIMV2, kNamespaceCIMV2);
  }
  QueryResult<Win32DiskPartition> GetISCSILunDiskPartitions(std::int64_t disk_index) override {
    return Run<Win32DiskPartition>(
        Sprintf("SELECT Name, Size, Type FROM Win32_DiskPartition where DiskIndex = '%d' AND NOT Type Like "
                "'%%Unknown%%'",
                disk_index),
        kNamespaceCIMV2, kNamespaceCIMV2);
  }

 private:
  template <class R>
  QueryResult<R> Run(const std::string& wql, std::string_view primary, std::string_view fallback) {
    QueryResult<R> result;
    result.error = executeWMIQuery(*client_, wql, primary, fallback, result.records);
    return result;
  }

  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  std::shared_ptr<wmi::QueryClient> client_;
};

}  // namespace

const std::vector<std::string>& getServiceClasses() {
  static const std::vector<std::string> classes = {
      "Msvm_HeartbeatComponentSettingData", "Msvm_KvpExchangeComponentSettingData",
      "Msvm_ShutdownComponentSettingData",  "Msvm_TimeSyncComponentSettingData",
      "Msvm_VssComponentSettingData",       "Msvm_GuestServiceInterfaceComponentSettingData",
  };
  return classes;
}

std::shared_ptr<WMIRepo> NewWMIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id) {
  return NewWMIRepoWithClient(std::move(log), std::move(transaction_id), std::make_shared<wmi::SessionQueryClient>());
}

std::shared_ptr<WMIRepo> NewWMIRepoWithClient(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                              std::shared_ptr<wmi::QueryClient> client) {
  return std::make_shared<wmiRepo>(std::move(log), std::move(transaction_id), std::move(client));
}

}  // namespace hv::repositories
