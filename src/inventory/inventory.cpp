/*
 * Puts the host record and the guest list into one report, treating the host as optional and the
 * guests as required, and hands it to the caller by value through Fetch.
 */
#include "src/inventory/inventory.h"


namespace hv::inventory {

Result<std::shared_ptr<report::Inventory>> inventoryInfo::GetInventoryData() {
  auto record = std::make_shared<report::Inventory>();
  record->HostType = std::string(report::kHostTypeHyperV);
  Result<std::shared_ptr<report::Host>> host = hostInventory_->HostInfo();
  if (!host.ok()) {
    log_->Error(transactionId_, "unableToFetchHostInfo", "error while fetching host info; error %v", host.error());
  } else if (*host) {
    // Moves the contents out of the shared host record, which must not be read afterwards.
    record->Host = std::move(**host);
  }
  Result<std::vector<report::Guest>> guests = guestInventory_->GetGuestInfo();
  // Without guests there is no report at all: the host data gathered above is dropped with the
  // record.
  if (!guests.ok()) return Errorf("failed to collect guest info; error %v", guests.error());
  record->Guests = std::move(guests).value();
  return record;
}

Result<report::Inventory> inventory::Fetch() {
  Result<std::shared_ptr<report::Inventory>> data = repo_->GetInventoryData();
  HV_RETURN_IF_ERROR(data);
  // A successful result may still carry a null pointer; it becomes an empty report instead of
  // being dereferenced.
  if (!*data) return report::Inventory{};
  return std::move(**data);
}

std::shared_ptr<InventoryInfo> NewInventoryInfo(std::shared_ptr<logger::Log> log, const std::string& transaction_id,
                                                std::shared_ptr<Guest> guests, std::shared_ptr<Host> host) {
  return std::make_shared<inventoryInfo>(std::move(log), transaction_id, std::move(guests), std::move(host));
}

std::shared_ptr<Inventory> NewInventory(std::shared_ptr<InventoryInfo> info) {
  return std::make_shared<inventory>(std::move(info));
}

}  // namespace hv::inventory
