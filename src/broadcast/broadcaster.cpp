#include "src/broadcast/broadcaster.h"

namespace hv::broadcast {

Error postRecord(agent::Client& client, std::string_view data_path, const Record& record,
                 std::string_view broker_path) {
  Result<protocol::Response> response = client.SendJSON(data_path, record, broker_path);
  if (!response) return response.error();
  if (response->Status != 200) return Errorf("unable send data, response code %d", response->Status);
  return Error();
}

Error inventoryBroadcaster::Broadcast(const context::Context& /*ctx*/) {
  Result<Record> inventory = service_->Fetch();
  if (!inventory) return Errorf("failed to get inventory information; error %v", inventory.error());
  return postRecord(*client_, dataPath_, *inventory, cfg_.BrokerDataPath.InventoryBrokerPath);
}

Error performanceBroadcaster::Broadcast(const context::Context& /*ctx*/) {
  Result<Record> summary = service_->PerformanceSummary();
  if (!summary) return Errorf("failed to get Performance hosts information; error %v", summary.error());
  return postRecord(*client_, dataPath_, *summary, cfg_.BrokerDataPath.PerformanceBrokerPath);
}

Error performanceCounterBroadcaster::Broadcast(const context::Context& /*ctx*/) {
  Result<std::any> counters = service_->GetPerformanceCounterConfig();
  if (!counters) return Errorf("failed to load/read performance counter config; error %v", counters.error());
  Result<Record> summary = service_->PerformanceCounterSummary(*counters);
  if (!summary) return Errorf("failed to get performance counter summary; error %v", summary.error());
  return postRecord(*client_, dataPath_, *summary, cfg_.BrokerDataPath.PerformanceCounterBrokerPath);
}

Error relationsBroadcaster::Broadcast(const context::Context& /*ctx*/) {
  Result<Record> relations = service_->Fetch();
  if (!relations) return Errorf("failed to get relations information; error %v", relations.error());
  log_->Debug(transactionID_, "Relations data %+v ", *relations);
  return postRecord(*client_, dataPath_, *relations, cfg_.BrokerDataPath.RelationsBrokerPath);
}

}  // namespace hv::broadcast
