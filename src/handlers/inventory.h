// The inventory request: the whole inventory report as JSON.
#pragma once

#include <memory>
#include <string>

#include "src/handlers/handler.h"
#include "src/inventory/inventory.h"

namespace hv::handlers {

class inventoryHandler final : public PipeHandler {
 public:
  inventoryHandler(std::shared_ptr<logger::Log> log, std::shared_ptr<inventory::Inventory> service,
                   std::string transaction_id)
      : log_(std::move(log)), service_(std::move(service)), transactionID_(std::move(transaction_id)) {}
  // On failure logs "failedToFetchInventoryInfo" and returns the service's error.
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::shared_ptr<inventory::Inventory> service_;
  std::string transactionID_;
};

std::shared_ptr<PipeHandler> NewInventoryHandler(std::shared_ptr<inventory::Inventory> service,
                                                 std::shared_ptr<logger::Log> log, std::string transaction_id);

}  // namespace hv::handlers
