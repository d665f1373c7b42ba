/*
 * Answers a request with the relation report fetched at that moment, or logs the failure and
 * passes the service's error on.
 */
#include "src/handlers/relations.h"

#include "src/handlers/responses.h"

namespace hv::handlers {

Result<protocol::Response> relationsHandler::Handle(const protocol::Request& request) {
  Result<relations::Relation> report = service_->Fetch();
  if (!report.ok()) {
    log_->Error(transactionID_, "failedToFetchRelations", "failed to get relations; error: %v", report.error());
    return report.error();
  }
  // Reached only with a valid report; ok can still return an error if the value cannot be written
  // as JSON.
  return ok(request, report.value());
}

std::shared_ptr<PipeHandler> NewRelationsHandler(std::shared_ptr<relations::Relations> service,
                                                 std::shared_ptr<logger::Log> log, std::string transaction_id) {
  return std::make_shared<relationsHandler>(std::move(log), std::move(service), std::move(transaction_id));
}

}  // namespace hv::handlers
