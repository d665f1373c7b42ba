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
  Result<Record> report = collect_();
  HV_RETURN_IF_ERROR(report);
  if (before_post_) before_post_(*report);
  return postRecord(*client_, data_path_, *report, cfg_.BrokerDataPath.*brokerPath_);
}

}  // namespace hv::broadcast
