// The performance requests: the Hyper-V performance summary and the generic performance
// counters of the performance-counter file, as JSON.
#pragma once

#include <memory>
#include <string>

#include "src/config/perf_cfg.h"
#include "src/handlers/handler.h"
#include "src/performance/performance.h"
#include "src/performancecounter/performancecounter.h"

namespace hv::handlers {

// Holds no data from one request to the next; what it keeps is set at construction and shared or
// copied from there.
class performanceHandler final : public PipeHandler {
 public:
  performanceHandler(std::shared_ptr<logger::Log> log, std::shared_ptr<performance::Performance> uc,
                     std::string transaction_id)
      : log_(std::move(log)), uc_(std::move(uc)), transactionID_(std::move(transaction_id)) {}
  // Returns the use case's error unchanged after logging it as "PerformanceSummaryError".
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::shared_ptr<performance::Performance> uc_;
  std::string transactionID_;
};

// Needs a second service besides the use case, because the counters to report come from
// configuration and not from the request.
class performanceCounterHandler final : public PipeHandler {
 public:
  performanceCounterHandler(std::shared_ptr<logger::Log> log, std::shared_ptr<performancecounter::PerformanceCounter> uc,
                            std::string transaction_id, std::shared_ptr<config::PerfCfgService> perf_cfg_svc)
      : log_(std::move(log)),
        uc_(std::move(uc)),
        transactionID_(std::move(transaction_id)),
        perfCfgSvc_(std::move(perf_cfg_svc)) {}
  // Two steps can fail, reading the configuration and collecting the counters. The log code tells
  // which one did: "FailedToReadPerformanceCounterConfig" or "PerformanceCounterSummaryError".
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  // Both services are dereferenced without a null test, so the caller must pass non-null pointers.
  std::shared_ptr<performancecounter::PerformanceCounter> uc_;
  std::string transactionID_;
  std::shared_ptr<config::PerfCfgService> perfCfgSvc_;
};

// The use case comes first here and the logger first in the constructor; keep the order in mind
// when changing either.
std::shared_ptr<PipeHandler> NewPerformanceHandler(std::shared_ptr<performance::Performance> uc,
                                                   std::shared_ptr<logger::Log> log, std::string transaction_id);
std::shared_ptr<PipeHandler> NewPerformanceCounterHandler(std::shared_ptr<performancecounter::PerformanceCounter> uc,
                                                          std::shared_ptr<config::PerfCfgService> perf_cfg_svc,
                                                          std::shared_ptr<logger::Log> log, std::string transaction_id);

}  // namespace hv::handlers
