/*
 * Answers a request with a freshly fetched inventory, or with the service's error once it is
 * logged under the transaction ID given at construction.
 */
#include "src/handlers/inventory.h"

#include "src/handlers/responses.h"

namespace hv::handlers {

// The request only passes through to ok; nothing in it selects or filters the inventory.
Result<protocol::Response> inventoryHandler::Handle(const protocol::Request& request) {
  Result<model::inventory::Inventory> report = service_->Fetch();
  if (!report.ok()) {
    log_->Error(transactionID_, "failedToFetchInventoryInfo", "failed to get inventory info; error: %v",
                report.error());
    return report.error();
  }
  return ok(request, report.value());
}

std::shared_ptr<PipeHandler> NewInventoryHandler(std::shared_ptr<inventory::Inventory> service,
                                                 std::shared_ptr<logger::Log> log, std::string transaction_id) {
  return std::make_shared<inventoryHandler>(std::move(log), std::move(service), std::move(transaction_id));
}

}  // namespace hv::handlers
