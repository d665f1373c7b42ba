// The generic performance counters: the entries of the performance-counter file checked
// against the objects and instances that exist, sampled in one collector call and grouped
// into the Performance report.
//
//   auto service = performancecounter::NewPerformanceCounter(
//       performancecounter::NewPerformanceCounterInfo(log, txn, std::make_shared<pdh::PerfWinCollect>()));
//   Result<Performance> report = service->PerformanceCounterSummary(cfg);
//
// Entries naming an object or instance that does not exist are logged and skipped. The
// errors are plain texts; callers log them with their own codes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/pdh/collector.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "model/performance/generic/performance.h"
#include "src/model/performance_counter_config.h"

namespace hv::performancecounter {

using model::performance::generic::Performance;
using model::PerformanceCounterConfig;

class PerformanceCounterInfo {
 public:
  virtual ~PerformanceCounterInfo() = default;
  // The report; no record and no error when nothing usable was sampled; a fault inside is
  // logged as "PanicRecovered" (GetPerformanceCounterData) and gives no record, no error.
  virtual Result<std::optional<Performance>> GetPerformanceCounterData(const PerformanceCounterConfig& cfg) = 0;
  // Object name -> its instance names, for the configured objects that exist.
  virtual std::map<std::string, std::vector<std::string>> GetObjectInstances(const PerformanceCounterConfig& cfg) = 0;
};

class PerformanceCounter {
 public:
  virtual ~PerformanceCounter() = default;
  // GetPerformanceCounterData; no record and no error becomes
  // "generic performance counter data is nil".
  virtual Result<Performance> PerformanceCounterSummary(const PerformanceCounterConfig& cfg) = 0;
};

// The instance text for the counter path and whether the configured instance is valid
// (configured text trimmed; "" or "*" with instances -> "*"; without instances -> none;
// another text must equal one of the instances without regard to case -> the system's form).
std::pair<std::string, bool> ValidateInstance(const std::string& configured, const std::vector<std::string>& instances);

// Groups the records (RetError 0 only) into objects and counters; nullopt when none.
std::optional<Performance> parseData(const std::vector<pdh::PerfData>& records);

class performanceCounterInfo final : public PerformanceCounterInfo {
 public:
  performanceCounterInfo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                         std::shared_ptr<pdh::PerfWinCollector> collector)
      : log_(std::move(log)), transactionID_(std::move(transaction_id)), collector_(std::move(collector)) {}
  Result<std::optional<Performance>> GetPerformanceCounterData(const PerformanceCounterConfig& cfg) override;
  std::map<std::string, std::vector<std::string>> GetObjectInstances(const PerformanceCounterConfig& cfg) override;

 private:
  Result<std::optional<Performance>> collect(const PerformanceCounterConfig& cfg);

  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  std::shared_ptr<pdh::PerfWinCollector> collector_;
};

class performancecounter final : public PerformanceCounter {
 public:
  explicit performancecounter(std::shared_ptr<PerformanceCounterInfo> info) : info_(std::move(info)) {}
  Result<Performance> PerformanceCounterSummary(const PerformanceCounterConfig& cfg) override;

 private:
  std::shared_ptr<PerformanceCounterInfo> info_;
};

std::shared_ptr<PerformanceCounterInfo> NewPerformanceCounterInfo(std::shared_ptr<logger::Log> log,
                                                                  std::string transaction_id,
                                                                  std::shared_ptr<pdh::PerfWinCollector> collector);
std::shared_ptr<PerformanceCounter> NewPerformanceCounter(std::shared_ptr<PerformanceCounterInfo> info);

}  // namespace hv::performancecounter
