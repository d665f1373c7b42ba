/*
 * Fetches one kind of report and posts it to the agent as JSON; a failed fetch returns before
 * anything is logged or sent.
 */
#include "src/broadcast/broadcaster.h"

namespace hv::broadcast {

Error postRecord(agent::Client& client, std::string_view data_path, const Record& record,
                 std::string_view broker_path) {
  Result<protocol::Response> response = client.SendJSON(data_path, record, broker_path);
  HV_RETURN_IF_ERROR(response);
  if (response->Status != 200) return Errorf("unable send data, response code %d", response->Status);
  return Error();
}

Error ReportBroadcaster::Broadcast(const context::Context& /*ctx*/) {
  Collected report = kind_->fetch(services_);
  // A fetch that leaves record empty must set failed, which is dereferenced here for the error
  // text.
  if (!report.record) return Errorf(report.failed->broadcast_text, report.cause);
  if (!kind_->posted_debug.empty()) log_->Debug(transactionID_, kind_->posted_debug, *report.record);
  // broker_path is a pointer to member, so the kind picks which BrokerDataPath field is sent.
  return postRecord(*client_, data_path_, *report.record, cfg_.BrokerDataPath.*(kind_->broker_path));
}

}  // namespace hv::broadcast
