/*
 * Collects the reports and describes each kind in one constant table. A caller finds a row by key
 * or handler name, checks available, then calls fetch, which dereferences the services without
 * testing them. The fetch functions pass their service's result through Take, so success and
 * failure come back in the same Collected shape, and a failure points at the constant step that
 * carries its texts.
 */
#include "src/broadcast/reports.h"

#include <utility>

namespace hv::broadcast {
namespace {

constexpr ReportStep kInventoryFetch{"failedToFetchInventoryInfo", "failed to get inventory info; error: %v",
                                     "failed to get inventory information; error %v"};
constexpr ReportStep kRelationsFetch{"failedToFetchRelations", "failed to get relations; error: %v",
                                     "failed to get relations information; error %v"};
constexpr ReportStep kPerformanceSummary{"PerformanceSummaryError", "PerformanceSummary() error: %v",
                                         "failed to get Performance hosts information; error %v"};
constexpr ReportStep kCounterFile{"FailedToReadPerformanceCounterConfig",
                                  "failed to load/read performance counter config; error %v",
                                  "failed to load/read performance counter config; error %v"};
constexpr ReportStep kCounterSummary{"PerformanceCounterSummaryError", "PerformanceCounterSummary() error: %v",
                                     "failed to get performance counter summary; error %v"};

// The step is kept by address, so it must outlive the Collected; the namespace-scope constants
// above do.
Collected Failed(Error cause, const ReportStep& step) { return Collected{std::nullopt, std::move(cause), &step}; }

// Fills one side only: a record with failed left null, or a cause with failed set and no record.
template <class T>
Collected Take(Result<T> result, const ReportStep& step) {
  if (!result.ok()) return Failed(result.error(), step);
  return Collected{Record(std::move(result).value()), Error(), nullptr};
}

Collected FetchRelations(const ReportServices& s) { return Take(s.RelationsInfo->Fetch(), kRelationsFetch); }
Collected FetchPerformance(const ReportServices& s) {
  return Take(s.PerfInfo->PerformanceSummary(), kPerformanceSummary);
}
Collected FetchCounters(const ReportServices& s) {
  Result<model::PerformanceCounterConfig> counters = s.PerfCfgService->GetPerformanceCounterConfig();
  // Two steps can fail here and each has its own ReportStep, so an unreadable counter file is told
  // apart from a failed summary, which is not attempted without a configuration.
  if (!counters.ok()) return Failed(counters.error(), kCounterFile);
  return Take(s.PerfCntrInfo->PerformanceCounterSummary(*counters), kCounterSummary);
}
Collected FetchInventory(const ReportServices& s) { return Take(s.InventoryInfo->Fetch(), kInventoryFetch); }

}  // namespace

// constinit has the table built before any dynamic initialisation, so static constructors
// elsewhere can already search it; the lambdas capture nothing and so convert to plain function
// pointers.
constinit const std::array<ReportKind, 4> kReports = {{
    {kRelationsKey, "relations", &config::BrokerDataPath::RelationsBrokerPath, FetchRelations,
     [](const ReportServices& s) { return s.RelationsInfo != nullptr; }, "Relations data %+v "},
    {kPerformanceKey, "performance", &config::BrokerDataPath::PerformanceBrokerPath, FetchPerformance,
     [](const ReportServices& s) { return s.PerfInfo != nullptr; }, ""},
    {kPerformanceCounterKey, "performancecounter", &config::BrokerDataPath::PerformanceCounterBrokerPath,
     FetchCounters, [](const ReportServices& s) { return s.PerfCntrInfo != nullptr && s.PerfCfgService != nullptr; },
     ""},
    {kInventoryKey, "inventory", &config::BrokerDataPath::InventoryBrokerPath, FetchInventory,
     [](const ReportServices& s) { return s.InventoryInfo != nullptr; }, ""},
}};

const ReportKind* FindReport(std::string_view key) {
  for (const ReportKind& kind : kReports) {
    // "inventoryinfo" matches the fourth row here, while "inventory" gives nullptr, being a
    // handler name that FindReportHandler finds.
    if (kind.key == key) return &kind;
  }
  return nullptr;
}

const ReportKind* FindReportHandler(std::string_view handler) {
  for (const ReportKind& kind : kReports) {
    if (kind.handler == handler) return &kind;
  }
  return nullptr;
}

}  // namespace hv::broadcast
