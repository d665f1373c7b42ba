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
//   auto repo = repositories::NewWMIRepoFor(CollectionModeOf(cfg.CollectionMode), log, txn);
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/repositories/wmi_repo.h"

namespace hv::repositories {

// kBulk reads each class once per report; kPerVM runs the per-machine queries one by one.
enum class CollectionMode { kBulk, kPerVM };

// The configuration's "collectionMode" text: "perVM" (any case) selects kPerVM; anything
// else, the empty text included, kBulk.
CollectionMode CollectionModeOf(std::string_view text);

class BulkWMIRepo : public WMIRepo {
 public:
  // Drops the rows read so far; the next operation reads afresh.
  virtual void Release() = 0;
};

// Over any query client (tests, benchmarks, tools).
std::shared_ptr<BulkWMIRepo> NewBulkWMIRepoWithClient(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                                      std::shared_ptr<wmi::QueryClient> client);

// The repository of the given mode over the process's WMI session, or over a given client.
std::shared_ptr<WMIRepo> NewWMIRepoFor(CollectionMode mode, std::shared_ptr<logger::Log> log,
                                       std::string transaction_id);
std::shared_ptr<WMIRepo> NewWMIRepoForWithClient(CollectionMode mode, std::shared_ptr<logger::Log> log,
                                                 std::string transaction_id,
                                                 std::shared_ptr<wmi::QueryClient> client);

}  // namespace hv::repositories
