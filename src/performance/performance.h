// The Hyper-V performance summary: seven performance objects sampled through the counter
// collector and shaped into the Virtualization report.
//
//   auto service = performance::NewPerformance(performance::NewPerformanceInfo(log, txn, collectors));
//   Result<Virtualization> summary = service->PerformanceSummary();
//
// A failing object is logged (its error line when sampling failed, its "No data found"
// warning whenever its member stays absent) and never stops the others; the summary fails
// only when no object produced data ("failed to fetch performance counters").
//
// The seven objects are sampled in one one-second window (one PDH query per object, so each
// object's records and status are what sampling it alone gives); the lines are written in
// the objects' order once the window is over.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/pdh/collector.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "model/performance/virtualization/virtualization.h"

namespace hv::performance {

namespace vz = model::performance::virtualization;
using vz::Virtualization;

// Makes the collector a summary samples through (production: a new pdh::PerfWinCollect).
using CollectorFactory = std::function<std::shared_ptr<pdh::PerfWinCollector>()>;

// How the seven objects are sampled.
enum class Sampling {
  kOneWindow,       // one window of about one second for all seven (the service's way)
  kObjectByObject,  // each object's Get in turn, about one second each (for comparisons)
};

// Rounds to three decimals, halves away from zero: 12.34567 -> 12.346, -0.0005 -> -0.001.
double Round3(double value);

// The seven objects' Get operations: one QueryPerformanceData call with the object's paths;
// a non-zero status fails with "error code <status> in fetching counters"; no usable record
// gives no member and no error.
Result<std::optional<vz::LogicalProcessor>> GetLogicalProcessor(pdh::PerfWinCollector& collector);
Result<std::optional<vz::RootVirtualProcessor>> GetRootVirtualProcessor(pdh::PerfWinCollector& collector);
Result<std::optional<vz::VirtualProcessor>> GetVirtualProcessor(pdh::PerfWinCollector& collector);
Result<std::optional<vz::VirtualNetworkAdapter>> GetVirtualNetworkAdapter(pdh::PerfWinCollector& collector);
Result<std::optional<vz::DynamicMemoryBalancer>> GetDynamicMemoryBalancer(pdh::PerfWinCollector& collector);
Result<std::optional<vz::DynamicMemoryVM>> GetDynamicMemoryVM(pdh::PerfWinCollector& collector);
Result<std::optional<vz::ClusterCSVFileSystem>> GetClusterCSVFileSystem(pdh::PerfWinCollector& collector);

class PerformanceInfo {
 public:
  virtual ~PerformanceInfo() = default;
  // A new summary record, or "failed to fetch performance counters".
  virtual Result<Virtualization> GetPerformanceData() = 0;
};

class Performance {
 public:
  virtual ~Performance() = default;
  virtual Result<Virtualization> PerformanceSummary() = 0;
};

class performanceInfo final : public PerformanceInfo {
 public:
  performanceInfo(std::shared_ptr<logger::Log> log, std::string transaction_id, CollectorFactory collectors,
                  Sampling sampling = Sampling::kOneWindow)
      : log_(std::move(log)),
        transactionID_(std::move(transaction_id)),
        collectors_(std::move(collectors)),
        sampling_(sampling) {}
  Result<Virtualization> GetPerformanceData() override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  CollectorFactory collectors_;
  Sampling sampling_;
};

class performance final : public Performance {
 public:
  explicit performance(std::shared_ptr<PerformanceInfo> info) : info_(std::move(info)) {}
  Result<Virtualization> PerformanceSummary() override;

 private:
  std::shared_ptr<PerformanceInfo> info_;
};

// Each summary samples through a collector from collectors.
std::shared_ptr<PerformanceInfo> NewPerformanceInfo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                                    CollectorFactory collectors,
                                                    Sampling sampling = Sampling::kOneWindow);
std::shared_ptr<Performance> NewPerformance(std::shared_ptr<PerformanceInfo> info);

}  // namespace hv::performance
