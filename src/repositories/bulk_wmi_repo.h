// The WMI repository in bulk: each class a report needs is read once for all virtual
// machines (the bulk form of the question's query, bulk_form.h), and every per-machine
// question picks its rows in memory by the condition its own query would apply, then maps
// them as that query's rows are mapped. The records, their order, the errors and the log
// lines are those of the per-machine queries:
//
//   - a bulk read answers a question run by run, in its primary then fallback namespace,
//     exactly as the question's own query runs;
//   - a bulk read that fails because its namespace, class or a property does not exist fails
//     each per-machine query of that class the same way: that error is the question's error
//     and no query runs for it; a namespace found missing is missing for every later query;
//   - a bulk read that fails otherwise (a provider failure, a row that cannot be read), or
//     an argument that the in-memory match cannot take exactly (a quote, a LIKE wildcard, a
//     malformed quoted name, a letter beyond ASCII), makes that question run its own query;
//   - every query text runs at most once per report: a repeated one is answered with the
//     rows the first run read; the host's own queries (cluster, volumes, iSCSI) run as they
//     are, every time.
//
// What is kept costs what the report reads: a bulk read keeps of each row the values the
// question selects and its record maps, and the key it is matched on; the questions are
// answered from those rows without copying them. An equality finds its rows through the
// rows ordered by key, a LIKE through the identifiers (GUIDs) in the keys: one entry per row
// or per identifier, whatever the keys' length; a LIKE argument without a whole identifier
// is looked for in every row.
//
// The rows read are kept from one listing of the machines (GetMsvmComputerSystem, the first
// query of every report that asks per machine) to the next, or until Release().
//
//   auto repo = repositories::NewBulkWMIRepo(log, txn, client);  // perVM: NewWMIRepo
#pragma once

#include <memory>
#include <string>

#include "src/config/config.h"
#include "src/repositories/wmi_repo.h"

namespace hv::repositories {

class BulkWMIRepo : public WMIRepo {
 public:
  // Drops the rows read so far; the next operation reads afresh.
  virtual void Release() = 0;
};

// The bulk repository over a query client.
std::shared_ptr<BulkWMIRepo> NewBulkWMIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                            std::shared_ptr<wmi::QueryClient> client);

// The repository of a collection mode over a query client: NewWMIRepo for kPerVM,
// NewBulkWMIRepo otherwise.
std::shared_ptr<WMIRepo> NewWMIRepoIn(config::CollectionMode mode, std::shared_ptr<logger::Log> log,
                                      std::string transaction_id, std::shared_ptr<wmi::QueryClient> client);

}  // namespace hv::repositories
