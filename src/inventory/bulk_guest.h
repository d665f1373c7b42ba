// The guest collector in a chosen collection mode: per machine (the queries of wmiRepo,
// machine by machine) or in bulk (each class read once per report, the same records, order
// and log lines; see src/repositories/bulk_wmi_repo.h).
//
//   auto guests = inventory::NewGuestInfoIn(config::CollectionModeOf(cfg.CollectionMode), log, txn,
//                                           wmi_client, files, &stdout_writer);
#pragma once

#include <memory>
#include <string>

#include "src/config/config.h"
#include "src/inventory/guest.h"

namespace hv::inventory {

// Every report runs over a repository of its own, dropped when the report ends: a bulk
// repository keeps the rows one report read, and the collector may serve a request's
// report while a broadcast's runs.
std::shared_ptr<Guest> NewGuestInfoIn(config::CollectionMode mode, std::shared_ptr<logger::Log> log,
                                      const std::string& transaction_id, std::shared_ptr<wmi::QueryClient> client,
                                      std::shared_ptr<files::FileSystem> files, io::Writer* stdout_writer);

}  // namespace hv::inventory
