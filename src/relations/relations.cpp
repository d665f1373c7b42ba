/*
 * Builds a two-level report: one host record whose RelatedTo list holds a guest record for each
 * virtual machine. Fetch calls GetRelationsData, which calls buildRelations, and that runs the
 * step functions in turn: host, host name, machine list, then the endpoint identifier of each
 * machine. A step that fails returns an error with its own prefix, and buildRelations decides
 * whether it ends the report or is only logged.
 */
#include "src/relations/relations.h"

#include "lib/util/strings.h"

#include <algorithm>
#include <utility>

#include "src/common/kvp.h"

namespace hv::relations {

// --- Steps ----------------------------------------------------------------------------

Result<entities::MsvmComputerSystem> Host(repositories::WMIRepo& repo) {
  auto hosts = repo.GetMsvmComputerSystemForHost();
  if (!hosts.error.ok()) return Errorf("failed to get host data; error %v", hosts.error);
  if (hosts.value.empty()) return Error("data not found for MsvmComputerSystemForHost");
  return std::move(hosts.value.front());
}

Result<std::string> Hostname(const HostNameSource& source) {
  // Calling an empty std::function would throw, so a missing source is turned into an ordinary
  // error first.
  Result<std::string> name = source ? source() : Result<std::string>(Error("no host name source"));
  if (!name.ok()) return Errorf("failed to get host name; error %v", name.error());
  return name;
}

Result<std::vector<entities::MsvmComputerSystem>> VMs(repositories::WMIRepo& repo) {
  auto vms = repo.GetMsvmComputerSystem();
  if (!vms.error.ok()) return Errorf("failed to get vm data; error %v", vms.error);
  return std::move(vms.value);
}

// Looks through all exchange items of the first component for the one whose Name is kEndpointKey
// and takes its Data value. One item that cannot be parsed fails the whole lookup, even if an
// earlier item already gave an identifier.
Result<std::string> GuestEndpointID(repositories::WMIRepo& repo, const entities::MsvmComputerSystem& vm) {
  // Checked before the query, so a machine that is not running costs no WMI call.
  if (vm.EnabledState != kEnabledStateRunning) return Error("vm is not enabled");

  auto components = repo.GetMsvmKvpExchangeComponent(vm.Name);
  if (!components.error.ok()) return Errorf("failed to fetch GetMsvmKvpExchangeComponent; error %v", components.error);
  if (components.value.empty() || components.value.front().GuestExchangeItems.empty()) {
    return Error("data not found in MsvmKvpExchangeComponent");
  }

  const std::vector<std::string>& items = components.value.front().GuestExchangeItems;
  std::string endpoint_id;
  common::kvp::ItemReader reader;
  for (const std::string& item : items) {
    Result<std::span<const common::kvp::PropertyView>> parsed = reader.Read(item);
    if (!parsed.ok()) return Errorf("unable to unmarshal GuestExchangeItems; error %v", parsed.error());
    for (const common::kvp::PropertyView& key : *parsed) {
      if (key.name != "Name" || key.value != kEndpointKey) continue;
      // Clearing first lets the later item win completely: Data "A" followed by Data "B" gives
      // "B", and a later key item without Data leaves the identifier empty, which ends in the
      // error below.
      endpoint_id.clear();
      for (const common::kvp::PropertyView& data : *parsed) {
        if (data.name == "Data") {
          // The parsed span owns nothing, so the value is copied into a string before the reader
          // goes on to the next item.
          endpoint_id = data.value;
          break;
        }
      }
    }
  }
  if (endpoint_id.empty()) {
    // The items come from the guest: only their beginning, escaped, goes into the log record.
    return Error("endpointID not present in GuestExchangeItems; data is " + util::CutEchoed(items));
  }
  return endpoint_id;
}

// --- Services -------------------------------------------------------------------------

relationsInfo::relationsInfo(std::shared_ptr<logger::Log> log, std::string transaction_id, config::Config cfg,
                             RepoFactory repo_factory, HostNameSource host_name)
    : log_(std::move(log)),
      transactionID_(std::move(transaction_id)),
      cfg_(std::move(cfg)),
      repoFactory_(std::move(repo_factory)),
      hostName_(std::move(host_name)) {}

// The host and the machine list are read through one repository and the guests' exchange items
// through a second. The guests are finally sorted by UniqueID as plain bytes, so "B" comes before
// "a" and "10" before "2", and the order does not depend on how the query returned them.
Result<std::shared_ptr<Relation>> relationsInfo::buildRelations() {
  auto host_record = std::make_shared<Relation>();
  std::shared_ptr<repositories::WMIRepo> host_repo = repoFactory_(log_, transactionID_);
  std::shared_ptr<repositories::WMIRepo> guest_repo = repoFactory_(log_, transactionID_);

  Result<entities::MsvmComputerSystem> host = Host(*host_repo);
  // Without the host entry there is no UniqueID for the top record, so the report ends here.
  if (!host.ok()) return Errorf("error while fetching Host; error:  %v", host.error());

  Result<std::string> name = Hostname(hostName_);
  if (name.ok()) {
    host_record->Name = std::move(name).value();
  } else {
    // The report goes on with an empty Name, since UniqueID still identifies the host.
    log_->Error(transactionID_, "unableToFetchHostname", "error while fetching host name; error %v", name.error());
  }
  host_record->UniqueID = host->Name;
  host_record->RelationshipType = model::interasset::kRelationshipHost;

  Result<std::vector<entities::MsvmComputerSystem>> vms = VMs(*host_repo);
  if (!vms.ok()) return Errorf("error while fetching VMs; error:  %v", vms.error());

  host_record->RelatedTo.reserve(vms->size());
  for (const entities::MsvmComputerSystem& vm : *vms) {
    Relation guest;
    // A failure here, including the normal case of a machine that is switched off, leaves
    // EndpointID unset; the guest is still added with its identifier and name.
    Result<std::string> endpoint_id = GuestEndpointID(*guest_repo, vm);
    if (endpoint_id.ok()) {
      guest.EndpointID = std::move(endpoint_id).value();
    } else {
      log_->Error(transactionID_, "unableToFetchGuestEndpointID",
                  "error while fetching guest endpoint id for vm id %s; error %v", vm.Name, endpoint_id.error());
    }
    guest.UniqueID = vm.Name;
    guest.Name = vm.ElementName;
    guest.RelationshipType = model::interasset::kRelationshipGuest;
    host_record->RelatedTo.push_back(std::move(guest));
  }
  // Byte by byte: std::string compares its characters as unsigned char.
  std::stable_sort(host_record->RelatedTo.begin(), host_record->RelatedTo.end(),
                   [](const Relation& a, const Relation& b) { return a.UniqueID < b.UniqueID; });
  return host_record;
}

// Prefixes add up from step to step: a failed host query reads "failed to get mapping; error error
// while fetching Host; error:  failed to get host data; error <cause>".
Result<std::shared_ptr<Relation>> relationsInfo::GetRelationsData() {
  Result<std::shared_ptr<Relation>> record = buildRelations();
  if (!record.ok()) return Errorf("failed to get mapping; error %v", record.error());
  if (*record == nullptr) return Error("no data found for relations");
  return record;
}

Result<Relation> relations::Fetch() {
  Result<std::shared_ptr<Relation>> record = info_->GetRelationsData();
  HV_RETURN_IF_ERROR(record);
  // info_ is an interface, so the null check is repeated here for implementations that do not make
  // it themselves.
  if (*record == nullptr) return Error("no data found for relations");
  // Returns a copy, which leaves the shared record untouched for other holders of the pointer.
  return **record;
}

std::shared_ptr<RelationsInfo> NewRelationsInfo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                                config::Config cfg, RepoFactory repo_factory,
                                                HostNameSource host_name) {
  return std::make_shared<relationsInfo>(std::move(log), std::move(transaction_id), std::move(cfg),
                                         std::move(repo_factory), std::move(host_name));
}

std::shared_ptr<Relations> NewRelations(std::shared_ptr<RelationsInfo> info) {
  return std::make_shared<relations>(std::move(info));
}

}  // namespace hv::relations
