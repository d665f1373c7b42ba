#include "src/repositories/bulk_wmi_repo.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/util/strings.h"
#include "lib/wmi/session.h"

namespace hv::repositories {
namespace {

using namespace hv::entities;  // NOLINT: the record names read better unqualified here

// How a per-machine query's argument selects rows.
enum class Match {
  kAll,           // no argument: every row of the bulk read
  kEquals,        // <key> = '<argument>'
  kContains,      // <key> LIKE '%<argument>%'
  kQuotedEquals,  // <key> = <argument>, the argument bringing its own quotes
};

// One per-machine query and the bulk read that answers it. The bulk read selects the
// per-machine query's properties, then the properties its condition names (in the order the
// condition names them), and keeps the condition's constant part, so it fails exactly when
// and as the per-machine query does for a reason that does not depend on the argument.
struct BulkForm {
  const WmiQuery* query;              // the per-machine query
  std::string bulk_wql;               // every machine's rows
  std::vector<std::string> selected;  // the per-machine query's selection; empty: every property
  std::string key;                    // the property the argument is matched against
  Match match = Match::kAll;
};

const BulkForm kComputerSystem{&wql::kComputerSystem, std::string(wql::kComputerSystem.format), {}, {}, Match::kAll};
const BulkForm kComputerSystemForHost{
    &wql::kComputerSystemForHost, std::string(wql::kComputerSystemForHost.format), {}, {}, Match::kAll};
const BulkForm kReplicationMode{
    &wql::kReplicationMode,
    "SELECT ReplicationMode, Caption, Name FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine'",
    {"ReplicationMode"}, "Name", Match::kEquals};
const BulkForm kReplicationRelationship{
    &wql::kReplicationRelationship,
    "SELECT ElementName, InstanceId, ReplicationState, ReplicationHealth, LastReplicationTime FROM "
    "Msvm_ReplicationRelationship",
    {"ElementName", "InstanceId", "ReplicationState", "ReplicationHealth", "LastReplicationTime"}, "InstanceID",
    Match::kContains};
const BulkForm kReplicationSettingData{
    &wql::kReplicationSettingData,
    "SELECT ElementName, ReplicationInterval, PrimaryHostSystem, RecoveryHostSystem, RecoveryServerPortNumber, "
    "AuthenticationType, InstanceID FROM Msvm_ReplicationSettingData",
    {"ElementName", "ReplicationInterval", "PrimaryHostSystem", "RecoveryHostSystem", "RecoveryServerPortNumber",
     "AuthenticationType"},
    "InstanceID", Match::kContains};
const BulkForm kKvpExchangeComponent{
    &wql::kKvpExchangeComponent,
    "SELECT GuestIntrinsicExchangeItems,GuestExchangeItems, SystemName FROM Msvm_KvpExchangeComponent",
    {"GuestIntrinsicExchangeItems", "GuestExchangeItems"}, "SystemName", Match::kEquals};
const BulkForm kVirtualSystemSettingData{
    &wql::kVirtualSystemSettingData,
    "SELECT VirtualSystemSubType, VirtualSystemType, VirtualSystemIdentifier FROM Msvm_VirtualSystemSettingData "
    "where VirtualSystemType = 'Microsoft:Hyper-V:System:Realized'",
    {"VirtualSystemSubType"}, "VirtualSystemIdentifier", Match::kEquals};
const BulkForm kMemorySettingData{
    &wql::kMemorySettingData,
    "SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity, Caption, InstanceID FROM "
    "Msvm_MemorySettingData where Caption='Memory'",
    {"Limit", "DynamicMemoryEnabled", "Reservation", "VirtualQuantity"}, "InstanceID", Match::kContains};
const BulkForm kProcessorData{
    &wql::kProcessorData, "SELECT SystemName, ElementName FROM Msvm_Processor where ElementName='Processor'",
    {"SystemName"}, "SystemName", Match::kEquals};
const BulkForm kLogicalDisk{
    &wql::kLogicalDisk,
    "SELECT BlockSize,NumberOfBlocks, Caption, SystemName FROM Msvm_LogicalDisk where Caption='Hard Disk Image'",
    {"BlockSize", "NumberOfBlocks"}, "SystemName", Match::kEquals};
const BulkForm kStorageAllocationSettingData{
    &wql::kStorageAllocationSettingData,
    "SELECT HostResource, ElementName, InstanceID from Msvm_StorageAllocationSettingData where ElementName = "
    "'Hard Disk Image'",
    {"HostResource"}, "InstanceID", Match::kContains};
const BulkForm kResourceAllocationSettingData{
    &wql::kResourceAllocationSettingData,
    "SELECT Connection, ElementName, InstanceID from Msvm_ResourceAllocationSettingData where ElementName = "
    "'Hard Disk Image'",
    {"Connection"}, "InstanceID", Match::kContains};
const BulkForm kSyntheticEthernetPort{
    &wql::kSyntheticEthernetPort,
    "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort",
    {"DeviceID", "PermanentAddress", "ElementName", "SystemName"}, "SystemName", Match::kEquals};
const BulkForm kEmulatedEthernetPort{
    &wql::kEmulatedEthernetPort,
    "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_EmulatedEthernetPort",
    {"DeviceID", "PermanentAddress", "ElementName", "SystemName"}, "SystemName", Match::kEquals};
const BulkForm kGuestNetworkAdapterConfiguration{
    &wql::kGuestNetworkAdapterConfiguration,
    "SELECT IPAddresses, InstanceID FROM Msvm_GuestNetworkAdapterConfiguration", {"IPAddresses"}, "InstanceID",
    Match::kContains};
const BulkForm kEthernetPortAllocationSettingData{
    &wql::kEthernetPortAllocationSettingData,
    "SELECT ElementName, Parent, HostResource from Msvm_EthernetPortAllocationSettingData",
    {"ElementName", "Parent", "HostResource"}, "Parent", Match::kContains};
const BulkForm kVirtualEthernetSwitch{
    &wql::kVirtualEthernetSwitch, "SELECT Name, ElementName, Status from Msvm_VirtualEthernetSwitch",
    {"Name", "ElementName", "Status"}, "Name", Match::kEquals};
const BulkForm kNetworkPortSettingData{
    &wql::kNetworkPortSettingData, "SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData",
    {"Address", "InstanceID", "Connection"}, "Address", Match::kEquals};
const BulkForm kLegacyNetworkPortSettingData{
    &wql::kLegacyNetworkPortSettingData,
    "SELECT Address, InstanceID, Connection from Msvm_EmulatedEthernetPortSettingData",
    {"Address", "InstanceID", "Connection"}, "Address", Match::kEquals};
const BulkForm kVlanV2{
    &wql::kVlanV2, "SELECT AccessVlanId, InstanceID FROM Msvm_EthernetSwitchPortVlanSettingData", {"AccessVlanId"},
    "InstanceID", Match::kContains};
const BulkForm kVlanV1{
    &wql::kVlanV1, "SELECT AccessVLAN, ElementName FROM Msvm_VLANEndpointSettingData", {"AccessVLAN"}, "ElementName",
    Match::kQuotedEquals};
const BulkForm kSwitchPortV1{
    &wql::kSwitchPortV1, "SELECT Name, SystemName from Msvm_SwitchPort", {"Name", "SystemName"}, "Name",
    Match::kQuotedEquals};
const BulkForm kSwitchV1{
    &wql::kSwitchV1, "SELECT ElementName, Name from Msvm_VirtualSwitch", {"ElementName"}, "Name", Match::kEquals};
const BulkForm kSnapshot{
    &wql::kSnapshot,
    "SELECT VirtualSystemIdentifier,ElementName,ConfigurationDataRoot,ConfigurationFile,CreationTime,Parent,"
    "ConfigurationID,Description FROM Msvm_VirtualSystemSettingData WHERE Description = 'Checkpoint settings for "
    "the virtual machine.'",
    {"VirtualSystemIdentifier", "ElementName", "ConfigurationDataRoot", "ConfigurationFile", "CreationTime", "Parent",
     "ConfigurationID", "Description"},
    "VirtualSystemIdentifier", Match::kEquals};
const BulkForm kSnapshotFor2k8{
    &wql::kSnapshotFor2k8,
    "SELECT SystemName,ElementName,InstanceID,CreationTime,Parent,Description FROM Msvm_VirtualSystemSettingData "
    "WHERE Description = 'Snapshot settings for the virtual machine.'",
    {"SystemName", "ElementName", "InstanceID", "CreationTime", "Parent", "Description"}, "SystemName",
    Match::kEquals};
const BulkForm kSnapshotPath2k8{
    &wql::kSnapshotPath2k8, "SELECT SystemName,SnapshotDataRoot FROM Msvm_VirtualSystemGlobalSettingData",
    {"SystemName", "SnapshotDataRoot"}, "SystemName", Match::kEquals};

// The bulk forms of the integration-service classes, in class order.
const std::vector<BulkForm>& IntegrationServiceForms() {
  static const std::vector<BulkForm> forms = [] {
    std::vector<BulkForm> out;
    for (const std::string& service_class : getServiceClasses()) {
      out.push_back({&wql::kIntegrationServices, "SELECT * FROM " + service_class + " where InstanceID Like '%'", {}, "InstanceID", Match::kContains});
    }
    return out;
  }();
  return forms;
}

// The text of a WQL string literal whose body is `body` and whose quote is `quote` (a
// back-slash takes the next character as it stands), or nullopt when the body would end the
// literal early or escape its closing quote.
std::optional<std::string> LiteralBody(std::string_view body, char quote) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\') {
      if (i + 1 >= body.size()) return std::nullopt;
      out.push_back(body[++i]);
    } else if (body[i] == quote) {
      return std::nullopt;
    } else {
      out.push_back(body[i]);
    }
  }
  return out;
}

// The text the condition compares with, as the per-machine query would read its argument;
// nullopt when the in-memory match cannot take it exactly.
std::optional<std::string> ConditionText(Match match, std::string_view argument) {
  // WMI may fold letters beyond ASCII as its own string comparison does: such text goes to
  // the query.
  for (char c : argument) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  switch (match) {
    case Match::kAll:
      return std::string();
    case Match::kEquals:
      return LiteralBody(argument, '\'');
    case Match::kContains: {
      auto text = LiteralBody(argument, '\'');
      // Only a plain run of characters matches as a substring; wildcards go to the query.
      if (!text || text->find_first_of("%_[") != std::string::npos) return std::nullopt;
      return text;
    }
    case Match::kQuotedEquals: {
      if (argument.size() < 2 || (argument.front() != '\'' && argument.front() != '"') ||
          argument.back() != argument.front()) {
        return std::nullopt;
      }
      return LiteralBody(argument.substr(1, argument.size() - 2), argument.front());
    }
  }
  return std::nullopt;
}

std::string Folded(std::string_view text) { return util::ToLowerAscii(text); }

// A failure that does not depend on the condition's argument: every query of the class in
// that namespace fails with it.
bool FailsEveryQuery(const Error& err) {
  return wmi::IsFailure(err, wmi::FailureKind::kInvalidNamespace) ||
         wmi::IsFailure(err, wmi::FailureKind::kInvalidClass) ||
         wmi::IsFailure(err, wmi::FailureKind::kInvalidQuery);
}

using RowList = std::vector<std::uint32_t>;

// The runs of one length in a text property of rows: the hash of every run of that many
// characters (folded) -> the rows where one occurs, each row once, in row order.
struct Runs {
  std::vector<std::string> folded;  // per row; empty for a value that is not a text
  std::unordered_map<std::uint64_t, RowList> rows;
};

constexpr std::uint64_t kRunBase = 1099511628211ull;

// The polynomial hash of text[at, at + length) (wrapping arithmetic).
std::uint64_t RunHash(const std::string& text, std::size_t at, std::size_t length) {
  std::uint64_t h = 0;
  for (std::size_t i = at; i < at + length; ++i) h = h * kRunBase + static_cast<unsigned char>(text[i]);
  return h;
}

// Indexes every run of `length` characters of the key property's texts with a rolling hash;
// nullopt when a row lacks the property. Values that are not texts never match a LIKE.
std::optional<Runs> RunIndex(const std::vector<wmi::Row>& rows, std::string_view key, std::size_t length) {
  Runs runs;
  runs.folded.resize(rows.size());
  std::uint64_t top = 1;  // kRunBase^length
  for (std::size_t i = 0; i < length; ++i) top *= kRunBase;
  for (std::uint32_t r = 0; r < rows.size(); ++r) {
    const wmi::Value* v = rows[r].Find(key);
    if (v == nullptr) return std::nullopt;
    if (v->kind != wmi::Value::Kind::kString || v->text.size() < length) continue;
    const std::string& text = runs.folded[r] = Folded(v->text);
    std::uint64_t h = RunHash(text, 0, length);
    for (std::size_t at = 0;; ++at) {
      RowList& list = runs.rows[h];
      if (list.empty() || list.back() != r) list.push_back(r);
      if (at + length >= text.size()) break;
      h = h * kRunBase + static_cast<unsigned char>(text[at + length]) - top * static_cast<unsigned char>(text[at]);
    }
  }
  return runs;
}

// The rows of one query text in one namespace, read once, with the indexes built on them.
struct BulkRead {
  wmi::QueryRows rows;
  // folded value of the key property -> rows; nullopt when a row holds a value that
  // compares with a text otherwise than as a text (a number, a truth value).
  // (Each query text serves one form, so one key property.)
  std::optional<std::optional<std::unordered_map<std::string, RowList>>> equal;
  // length -> the runs of that length in the key property's values; nullopt when a row
  // lacks the property.
  std::map<std::size_t, std::optional<Runs>> runs;
  // The rows as the per-machine query hands them over (unselected properties null); made
  // on first use.
  std::optional<std::vector<wmi::Row>> selected;
};

class bulkWmiRepo final : public BulkWMIRepo {
 public:
  bulkWmiRepo(std::shared_ptr<logger::Log> log, std::string transaction_id, std::shared_ptr<wmi::QueryClient> client)
      : log_(std::move(log)), transactionID_(std::move(transaction_id)), client_(std::move(client)),
        once_(*this), base_(NewWMIRepoWithClient(log_, transactionID_, client_)) {}

  void Release() override {
    std::lock_guard lock(mu_);
    form_reads_.clear();
    reads_.clear();
    missing_namespaces_.clear();
  }

  QueryResult<MsvmComputerSystem> GetMsvmComputerSystem() override {
    Release();  // a new report begins
    return Run<MsvmComputerSystem>(kComputerSystem, "");
  }
  QueryResult<MsvmComputerSystem> GetMsvmComputerSystemForHost() override {
    return Run<MsvmComputerSystem>(kComputerSystemForHost, "");
  }
  QueryResult<MsvmComputerSystemReplicationMode> GetMsvmComputerSystemReplicationMode(S vm_id) override {
    return Run<MsvmComputerSystemReplicationMode>(kReplicationMode, vm_id);
  }
  QueryResult<Msvm_ReplicationRelationship> GetMsvm_ReplicationRelationship(S vm_id) override {
    return Run<Msvm_ReplicationRelationship>(kReplicationRelationship, vm_id);
  }
  QueryResult<Msvm_ReplicationSettingData> GetMsvm_ReplicationSettingData(S vm_id) override {
    return Run<Msvm_ReplicationSettingData>(kReplicationSettingData, vm_id);
  }
  QueryResult<MsvmKvpExchangeComponent> GetMsvmKvpExchangeComponent(S vm_id) override {
    return Run<MsvmKvpExchangeComponent>(kKvpExchangeComponent, vm_id);
  }
  QueryResult<MsvmVirtualSystemSettingData> GetMsvmVirtualSystemSettingData(S vm_id) override {
    return Run<MsvmVirtualSystemSettingData>(kVirtualSystemSettingData, vm_id);
  }
  QueryResult<MsvmMemorySettingData> GetMsvmMemorySettingData(S vm_id) override {
    return Run<MsvmMemorySettingData>(kMemorySettingData, vm_id);
  }
  QueryResult<MsvmProcessorData> GetMsvmProcessorData(S vm_id) override {
    return Run<MsvmProcessorData>(kProcessorData, vm_id);
  }
  QueryResult<MsvmLogicalDisk> GetMsvmLogicalDisk(S vm_id) override {
    return Run<MsvmLogicalDisk>(kLogicalDisk, vm_id);
  }
  QueryResult<MsvmStorageAllocationSettingData> GetMsvmStorageAllocationSettingData(S vm_id) override {
    return Run<MsvmStorageAllocationSettingData>(kStorageAllocationSettingData, vm_id);
  }
  QueryResult<MsvmResourceAllocationSettingData> GetMsvmResourceAllocationSettingData(S vm_id) override {
    return Run<MsvmResourceAllocationSettingData>(kResourceAllocationSettingData, vm_id);
  }

  // As wmiRepo: the synthetic ports (a failure logged and returned alone), then the emulated.
  QueryResult<MsvmSyntheticEthernetPort> GetMsvm_EmulatedEthernetPort(S vm_id, S wmi_namespace) override {
    QueryResult<MsvmSyntheticEthernetPort> synthetic =
        RunIn<MsvmSyntheticEthernetPort>(kSyntheticEthernetPort, wmi_namespace, vm_id);
    if (!synthetic.error.ok()) {
      log_->Error(transactionID_, "unableToFetchSyntheticPort", "error while fetching synthetic port for vm id %s; error %v",
                  vm_id, synthetic.error);
      return {{}, synthetic.error};
    }
    QueryResult<MsvmSyntheticEthernetPort> emulated =
        RunIn<MsvmSyntheticEthernetPort>(kEmulatedEthernetPort, wmi_namespace, vm_id);
    synthetic.records.insert(synthetic.records.end(), std::make_move_iterator(emulated.records.begin()),
                             std::make_move_iterator(emulated.records.end()));
    synthetic.error = emulated.error;
    return synthetic;
  }

  QueryResult<Msvm_GuestNetworkAdapterConfiguration> GetMsvm_GuestNetworkAdapterConfiguration(S pattern) override {
    return Run<Msvm_GuestNetworkAdapterConfiguration>(kGuestNetworkAdapterConfiguration, pattern);
  }
  QueryResult<Msvm_EthernetPortAllocationSettingData> GetMsvm_EthernetPortAllocationSettingData(S pattern) override {
    return Run<Msvm_EthernetPortAllocationSettingData>(kEthernetPortAllocationSettingData, pattern);
  }
  QueryResult<Msvm_VirtualEthernetSwitch> GetMsvm_VirtualEthernetSwitch(S switch_name) override {
    return Run<Msvm_VirtualEthernetSwitch>(kVirtualEthernetSwitch, switch_name);
  }
  QueryResult<MsvmEthernetPortSettingData> GetNetworkPortSettingData(S mac_address) override {
    return Run<MsvmEthernetPortSettingData>(kNetworkPortSettingData, mac_address);
  }
  QueryResult<MsvmEthernetPortSettingData> GetLegacyNetworkPortSettingData(S mac_address) override {
    return Run<MsvmEthernetPortSettingData>(kLegacyNetworkPortSettingData, mac_address);
  }
  QueryResult<MsvmEthernetSwitchPortVlanSettingData> GetVLANv2(S port_setting_key) override {
    return Run<MsvmEthernetSwitchPortVlanSettingData>(kVlanV2, port_setting_key);
  }
  QueryResult<MsvmVLANEndpointSettingData> GetVLANv1(S quoted_port_name) override {
    return Run<MsvmVLANEndpointSettingData>(kVlanV1, quoted_port_name);
  }
  QueryResult<MsvmSwitchPort> GetvSwitchPortV1(S quoted_port_name) override {
    return Run<MsvmSwitchPort>(kSwitchPortV1, quoted_port_name);
  }
  QueryResult<MsvmVirtualSwitch> GetvSwitchV1(S switch_name) override {
    return Run<MsvmVirtualSwitch>(kSwitchV1, switch_name);
  }

  // As wmiRepo: one query per class, a failing class logged and skipped.
  QueryResult<MsvmIntegrationServices> GetMsvmIntegrationServices(S vm_id) override {
    return CollectIntegrationServices(*log_, transactionID_, vm_id, [&](std::size_t i) {
      const BulkForm& form = IntegrationServiceForms()[i];
      return Execute<MsvmIntegrationServices>(form, vm_id, Sprintf(form.query->format, getServiceClasses()[i], vm_id),
                                              form.query->primary, form.query->fallback);
    });
  }

  QueryResult<MsvmVirtualSystemSettingDataSnapshot> GetSnapshot(S vm_id) override {
    return Run<MsvmVirtualSystemSettingDataSnapshot>(kSnapshot, vm_id);
  }
  QueryResult<MsvmVirtualSystemSettingDataSnapshot2k8> GetSnapshotFor2k8(S vm_id) override {
    return Run<MsvmVirtualSystemSettingDataSnapshot2k8>(kSnapshotFor2k8, vm_id);
  }
  QueryResult<MsvmVirtualSystemGlobalSettingData> GetSnapshotPath2k8(S vm_id) override {
    return Run<MsvmVirtualSystemGlobalSettingData>(kSnapshotPath2k8, vm_id);
  }

  // The host's queries are not per machine: they run as in wmiRepo.
  QueryResult<MSCluster> GetCluster() override { return base_->GetCluster(); }
  QueryResult<MSClusterNode> GetClusterNode() override { return base_->GetClusterNode(); }
  QueryResult<MSClusterResource> GetClusterResource() override { return base_->GetClusterResource(); }
  QueryResult<MSClusterClusterSharedVolume> GetCSV() override { return base_->GetCSV(); }
  QueryResult<Win32Volume> GetWin32Volume(S escaped_volume_name) override {
    return base_->GetWin32Volume(escaped_volume_name);
  }
  QueryResult<MSiSCSIConnectionStatistics> GetISCSITargetStatus(S target_name) override {
    return base_->GetISCSITargetStatus(target_name);
  }
  QueryResult<Win32DiskDrive> GetISCSILunDiskDetails(S device_id_fragment) override {
    return base_->GetISCSILunDiskDetails(device_id_fragment);
  }
  QueryResult<Win32DiskPartition> GetISCSILunDiskPartitions(std::int64_t disk_index) override {
    return base_->GetISCSILunDiskPartitions(disk_index);
  }

 private:
  // The client through which the operations' own queries run: each query text that
  // succeeded read once per report, nothing read in a namespace already found missing. A
  // query that failed runs again when it is asked again, as it would without the bulk reads.
  class OnceClient final : public wmi::QueryClient {
   public:
    explicit OnceClient(bulkWmiRepo& repo) : repo_(repo) {}
    Result<std::vector<wmi::Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
      wmi::QueryRows read = Read(wmi_namespace, wql);
      if (!read.error.ok()) return read.error;
      return std::move(read.rows);
    }
    wmi::QueryRows Read(std::string_view wmi_namespace, std::string_view wql) override {
      return repo_.ReadKept(wmi_namespace, wql);
    }

   private:
    bulkWmiRepo& repo_;
  };

  template <class R>
  QueryResult<R> Run(const BulkForm& form, std::string_view argument) {
    return Execute<R>(form, argument, QueryText(form, argument), form.query->primary, form.query->fallback);
  }
  template <class R>
  QueryResult<R> RunIn(const BulkForm& form, std::string_view wmi_namespace, std::string_view argument) {
    return Execute<R>(form, argument, QueryText(form, argument), wmi_namespace, wmi_namespace);
  }
  // The per-machine query's own text.
  static std::string QueryText(const BulkForm& form, std::string_view argument) {
    if (form.match == Match::kAll) return std::string(form.query->format);
    return Sprintf(form.query->format, std::string(argument));
  }

  // executeWMIQuery with each run answered from the bulk read, or, where that cannot answer
  // exactly, the operation's own query (wql) in both namespaces.
  template <class R>
  QueryResult<R> Execute(const BulkForm& form, std::string_view argument, const std::string& wql,
                         std::string_view primary, std::string_view fallback) {
    std::lock_guard lock(mu_);
    QueryResult<R> result;
    // A form without condition reads what its own query reads: that query runs as it is.
    std::optional<wmi::QueryRows> first;
    if (form.match != Match::kAll) first = Answer(form, primary, argument);
    if (first) {
      result.error = MapQueryRows(*first, result.records);
      if (result.error.ok()) return result;
      if (std::optional<wmi::QueryRows> second = Answer(form, fallback, argument)) {
        result.error = MapQueryRows(*second, result.records);
        return result;
      }
    }
    QueryResult<R> own;
    own.error = executeWMIQuery(once_, wql, primary, fallback, own.records);
    return own;
  }

  // What the per-machine query would read in one namespace, from the bulk read; nullopt
  // when the bulk read cannot tell.
  std::optional<wmi::QueryRows> Answer(const BulkForm& form, std::string_view wmi_namespace, std::string_view argument) {
    if (auto missing = missing_namespaces_.find(wmi_namespace); missing != missing_namespaces_.end()) {
      return wmi::QueryRows{{}, missing->second, false};
    }
    std::optional<std::string> text = ConditionText(form.match, argument);
    if (!text) return std::nullopt;
    BulkRead& read = FormRead(form, wmi_namespace);
    if (!read.rows.error.ok()) {
      if (read.rows.reading || !FailsEveryQuery(read.rows.error)) return std::nullopt;
      return wmi::QueryRows{{}, read.rows.error, false};
    }
    std::optional<RowList> picked = Pick(read, form, *text);
    if (!picked) return std::nullopt;
    wmi::QueryRows out;
    out.reading = true;
    out.rows.reserve(picked->size());
    if (!read.selected) {
      read.selected.emplace();
      read.selected->reserve(read.rows.rows.size());
      for (const wmi::Row& row : read.rows.rows) read.selected->push_back(Selected(row, form.selected));
    }
    for (std::uint32_t i : *picked) out.rows.push_back((*read.selected)[i]);
    return out;
  }

  // A row as the per-machine query hands it over: the properties it did not select are null.
  static wmi::Row Selected(const wmi::Row& row, const std::vector<std::string>& selected) {
    wmi::Row out = row;
    if (selected.empty()) return out;
    for (auto& [name, value] : out.properties) {
      bool kept = false;
      for (const std::string& s : selected) kept = kept || util::EqualFoldAscii(name, s);
      if (!kept) value = wmi::Value::Null();
    }
    return out;
  }

  // The rows whose key property satisfies the condition, in row order.
  static std::optional<RowList> Pick(BulkRead& read, const BulkForm& form, const std::string& text) {
    const std::vector<wmi::Row>& rows = read.rows.rows;
    if (form.match == Match::kAll) {
      RowList all(rows.size());
      for (std::uint32_t i = 0; i < all.size(); ++i) all[i] = i;
      return all;
    }
    if (form.match == Match::kContains) {
      auto [slot, made] = read.runs.try_emplace(text.size());
      if (made) slot->second = RunIndex(rows, form.key, text.size());
      if (!slot->second) return std::nullopt;
      const std::string folded_text = Folded(text);
      auto found = slot->second->rows.find(RunHash(folded_text, 0, folded_text.size()));
      RowList out;
      if (found == slot->second->rows.end()) return out;
      for (std::uint32_t i : found->second) {  // a hash is a candidate: the text decides
        if (slot->second->folded[i].find(folded_text) != std::string::npos) out.push_back(i);
      }
      return out;
    }
    if (!read.equal) {
      std::unordered_map<std::string, RowList> index;
      bool usable = true;
      for (std::uint32_t i = 0; i < rows.size() && usable; ++i) {
        const wmi::Value* v = rows[i].Find(form.key);
        if (v == nullptr) {
          usable = false;
        } else if (v->kind == wmi::Value::Kind::kString) {
          index[Folded(v->text)].push_back(i);
        } else if (v->kind != wmi::Value::Kind::kNull && v->kind != wmi::Value::Kind::kStringArray) {
          usable = false;  // a number or truth value may equal a text that reads as one
        }
      }
      read.equal.emplace();
      if (usable) *read.equal = std::move(index);
    }
    if (!*read.equal) return std::nullopt;
    auto found = (*read.equal)->find(Folded(text));
    return found == (*read.equal)->end() ? RowList{} : found->second;
  }

  // The bulk read of a form in a namespace (found without comparing query texts).
  BulkRead& FormRead(const BulkForm& form, std::string_view wmi_namespace) {
    for (const auto& [f, ns, read] : form_reads_) {
      if (f == &form && ns == wmi_namespace) return *read;
    }
    BulkRead& read = ReadOnce(wmi_namespace, form.bulk_wql);
    form_reads_.emplace_back(&form, std::string(wmi_namespace), &read);
    return read;
  }

  // The rows of a query text in a namespace, read on first use.
  BulkRead& ReadOnce(std::string_view wmi_namespace, std::string_view wql) {
    auto [slot, made] = reads_.try_emplace({std::string(wmi_namespace), std::string(wql)});
    if (!made) return slot->second;
    if (auto missing = missing_namespaces_.find(wmi_namespace); missing != missing_namespaces_.end()) {
      slot->second.rows = wmi::QueryRows{{}, missing->second, false};
      return slot->second;
    }
    slot->second.rows = client_->Read(wmi_namespace, wql);
    const Error& err = slot->second.rows.error;
    if (!slot->second.rows.reading && wmi::IsFailure(err, wmi::FailureKind::kInvalidNamespace)) {
      missing_namespaces_.emplace(std::string(wmi_namespace), err);
    }
    return slot->second;
  }

  // The rows of a query text in a namespace: a kept read (a success, or a failure that every
  // query of the class in that namespace would meet), else a new read, kept on those terms.
  wmi::QueryRows ReadKept(std::string_view wmi_namespace, std::string_view wql) {
    std::pair<std::string, std::string> key(wmi_namespace, wql);
    auto kept = reads_.find(key);
    if (kept != reads_.end() && Keeps(kept->second.rows)) return kept->second.rows;
    if (auto missing = missing_namespaces_.find(wmi_namespace); missing != missing_namespaces_.end()) {
      return wmi::QueryRows{{}, missing->second, false};
    }
    wmi::QueryRows read = client_->Read(wmi_namespace, wql);
    if (!read.reading && wmi::IsFailure(read.error, wmi::FailureKind::kInvalidNamespace)) {
      missing_namespaces_.emplace(std::string(wmi_namespace), read.error);
    }
    if (Keeps(read)) {
      BulkRead& slot = reads_[std::move(key)];
      slot = BulkRead{};  // a form may point here: it sees the new rows, without old indexes
      slot.rows = read;
    }
    return read;
  }
  static bool Keeps(const wmi::QueryRows& read) {
    return read.error.ok() || (!read.reading && FailsEveryQuery(read.error));
  }

  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  std::shared_ptr<wmi::QueryClient> client_;
  OnceClient once_;
  std::shared_ptr<WMIRepo> base_;

  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, BulkRead> reads_;  // (namespace, query text)
  std::vector<std::tuple<const BulkForm*, std::string, BulkRead*>> form_reads_;
  std::map<std::string, Error, std::less<>> missing_namespaces_;
};

}  // namespace

CollectionMode CollectionModeOf(std::string_view text) {
  return util::EqualFoldAscii(text, "perVM") ? CollectionMode::kPerVM : CollectionMode::kBulk;
}

std::shared_ptr<BulkWMIRepo> NewBulkWMIRepoWithClient(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                                      std::shared_ptr<wmi::QueryClient> client) {
  return std::make_shared<bulkWmiRepo>(std::move(log), std::move(transaction_id), std::move(client));
}

std::shared_ptr<WMIRepo> NewWMIRepoFor(CollectionMode mode, std::shared_ptr<logger::Log> log,
                                       std::string transaction_id) {
  return NewWMIRepoForWithClient(mode, std::move(log), std::move(transaction_id),
                                 std::make_shared<wmi::SessionQueryClient>());
}

std::shared_ptr<WMIRepo> NewWMIRepoForWithClient(CollectionMode mode, std::shared_ptr<logger::Log> log,
                                                 std::string transaction_id,
                                                 std::shared_ptr<wmi::QueryClient> client) {
  if (mode == CollectionMode::kPerVM) {
    return NewWMIRepoWithClient(std::move(log), std::move(transaction_id), std::move(client));
  }
  return NewBulkWMIRepoWithClient(std::move(log), std::move(transaction_id), std::move(client));
}

}  // namespace hv::repositories
