// The report requests (inventory, relations, performance summary, performance counters):
// one handler over the report table (src/broadcast/reports.h) answers each kind's record as
// JSON.
#pragma once

#include <memory>
#include <string>

#include "src/broadcast/reports.h"
#include "src/handlers/handler.h"

namespace hv::handlers {

class reportHandler final : public PipeHandler {
 public:
  reportHandler(std::shared_ptr<logger::Log> log, const broadcast::ReportKind& kind,
                broadcast::ReportServices services, std::string transaction_id)
      : log_(std::move(log)), kind_(&kind), services_(std::move(services)), transactionID_(std::move(transaction_id)) {}
  // ok with the record; when a step fails, logs its code and request text with the cause
  // and returns the cause.
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  const broadcast::ReportKind* kind_;
  broadcast::ReportServices services_;
  std::string transactionID_;
};

// The handler of kind, or nullptr when the services lack what the kind needs.
std::shared_ptr<PipeHandler> NewReportHandler(const broadcast::ReportKind& kind, broadcast::ReportServices services,
                                              std::shared_ptr<logger::Log> log, std::string transaction_id);

}  // namespace hv::handlers
