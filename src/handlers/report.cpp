/*
 * Serves whichever report kind it was built with: the kind's fetch function collects the record,
 * and this code only logs or answers.
 */
#include "src/handlers/report.h"

#include "src/handlers/responses.h"

namespace hv::handlers {

Result<protocol::Response> reportHandler::Handle(const protocol::Request& request) {
  broadcast::Collected report = kind_->fetch(services_);
  // An empty record must come with failed set, as it is dereferenced here.
  if (!report.record) {
    log_->Error(transactionID_, report.failed->code, report.failed->request_text, report.cause);
    return report.cause;
  }
  return ok(request, *report.record);
}

std::shared_ptr<PipeHandler> NewReportHandler(const broadcast::ReportKind& kind, broadcast::ReportServices services,
                                              std::shared_ptr<logger::Log> log, std::string transaction_id) {
  // Checked before construction, so Handle can call fetch without testing the services again.
  if (!kind.available(services)) return nullptr;
  return std::make_shared<reportHandler>(std::move(log), kind, std::move(services), std::move(transaction_id));
}

}  // namespace hv::handlers
