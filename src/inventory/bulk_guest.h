// The inventory service in a chosen collection mode: per machine (the queries of wmiRepo,
// machine by machine) or in bulk (each class read once per report, the same records, order
// and log lines; see src/repositories/bulk_wmi_repo.h).
//
//   auto service = inventory::NewInventoryServiceFor(txn, repositories::CollectionModeOf(cfg.CollectionMode));
#pragma once

#include <memory>
#include <string>

#include "src/inventory/inventory.h"
#include "src/repositories/bulk_wmi_repo.h"

namespace hv::inventory {

// The guest collector over a repository of the mode. In bulk mode the rows read for a report
// are dropped when the report ends.
std::shared_ptr<Guest> NewGuestInfoFor(const std::string& transaction_id, repositories::CollectionMode mode);
// The same over given parts (tests, benchmarks, tools).
std::shared_ptr<Guest> NewGuestInfoForWith(repositories::CollectionMode mode, std::shared_ptr<logger::Log> log,
                                           const std::string& transaction_id,
                                           std::shared_ptr<wmi::QueryClient> client,
                                           std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer);

// The inventory service as the handler registry and start-up assemble it, in the mode.
std::shared_ptr<Inventory> NewInventoryServiceFor(const std::string& transaction_id, repositories::CollectionMode mode);

}  // namespace hv::inventory
