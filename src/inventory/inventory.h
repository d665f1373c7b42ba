// The inventory service: the whole inventory report (host record, then one record per
// virtual machine), for the inventory request and the inventory broadcaster.
//
//   auto service = inventory::NewInventory(inventory::NewInventoryInfo(
//       log, txn, inventory::NewGuestInfo(log, txn, ...), inventory::NewHostInfo(log, txn, ...)));
//   Result<report::Inventory> report = service->Fetch();
#pragma once

#include <memory>
#include <string>

#include "src/inventory/guest.h"
#include "src/inventory/host.h"

namespace hv::inventory {

class InventoryInfo {
 public:
  virtual ~InventoryInfo() = default;
  // Fails only when the machines cannot be listed: "failed to collect guest info; error
  // <cause>".
  virtual Result<std::shared_ptr<report::Inventory>> GetInventoryData() = 0;
};

class Inventory {
 public:
  virtual ~Inventory() = default;
  virtual Result<report::Inventory> Fetch() = 0;
};

class inventoryInfo final : public InventoryInfo {
 public:
  inventoryInfo(std::shared_ptr<logger::Log> log, std::string transaction_id, std::shared_ptr<Guest> guests,
                std::shared_ptr<Host> host)
      : log_(std::move(log)), transactionId_(std::move(transaction_id)), guestInventory_(std::move(guests)),
        hostInventory_(std::move(host)) {}
  Result<std::shared_ptr<report::Inventory>> GetInventoryData() override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::string transactionId_;
  std::shared_ptr<Guest> guestInventory_;
  std::shared_ptr<Host> hostInventory_;
};

class inventory final : public Inventory {
 public:
  explicit inventory(std::shared_ptr<InventoryInfo> repo) : repo_(std::move(repo)) {}
  Result<report::Inventory> Fetch() override;

 private:
  std::shared_ptr<InventoryInfo> repo_;
};

std::shared_ptr<InventoryInfo> NewInventoryInfo(std::shared_ptr<logger::Log> log, const std::string& transaction_id,
                                                std::shared_ptr<Guest> guests, std::shared_ptr<Host> host);
std::shared_ptr<Inventory> NewInventory(std::shared_ptr<InventoryInfo> info);

}  // namespace hv::inventory
