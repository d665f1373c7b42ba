/*
 * Answers two performance requests by calling a use case and turning its result into JSON. The
 * summary takes one step; the counter report first needs its configuration, which is then handed
 * to the use case. Each failing step is logged under its own code and ends the request with that
 * step's error, so no partial report is sent.
 */
#include "src/handlers/performance.h"

#include "src/handlers/responses.h"

namespace hv::handlers {

Result<protocol::Response> performanceHandler::Handle(const protocol::Request& request) {
  Result<performance::Virtualization> summary = uc_->PerformanceSummary();
  if (!summary.ok()) {
    log_->Error(transactionID_, "PerformanceSummaryError", "PerformanceSummary() error: %v", summary.error());
    return summary.error();
  }
  return ok(request, summary.value());
}

Result<protocol::Response> performanceCounterHandler::Handle(const protocol::Request& request) {
  // The configuration is asked for on each request and not kept in the handler. A failure here
  // returns before the counters are touched.
  Result<model::PerformanceCounterConfig> cfg = perfCfgSvc_->GetPerformanceCounterConfig();
  if (!cfg.ok()) {
    log_->Error(transactionID_, "FailedToReadPerformanceCounterConfig",
                "failed to load/read performance counter config; error %v", cfg.error());
    return cfg.error();
  }
  // cfg.value() may be read only because the error case has already returned.
  Result<performancecounter::Performance> report = uc_->PerformanceCounterSummary(cfg.value());
  if (!report.ok()) {
    log_->Error(transactionID_, "PerformanceCounterSummaryError", "PerformanceCounterSummary() error: %v",
                report.error());
    return report.error();
  }
  return ok(request, report.value());
}

std::shared_ptr<PipeHandler> NewPerformanceHandler(std::shared_ptr<performance::Performance> uc,
                                                   std::shared_ptr<logger::Log> log, std::string transaction_id) {
  return std::make_shared<performanceHandler>(std::move(log), std::move(uc), std::move(transaction_id));
}

std::shared_ptr<PipeHandler> NewPerformanceCounterHandler(std::shared_ptr<performancecounter::PerformanceCounter> uc,
                                                          std::shared_ptr<config::PerfCfgService> perf_cfg_svc,
                                                          std::shared_ptr<logger::Log> log, std::string transaction_id) {
  // The constructor takes the transaction ID before the configuration service, unlike this
  // function's own parameter order.
  return std::make_shared<performanceCounterHandler>(std::move(log), std::move(uc), std::move(transaction_id),
                                                     std::move(perf_cfg_svc));
}

}  // namespace hv::handlers
