#include "src/handlers/handler.h"

#include "lib/runtime/logger/logger.h"
#include "src/handlers/inventory.h"
#include "src/inventory/bulk_guest.h"
#include "src/handlers/performance.h"
#include "src/handlers/proc.h"
#include "src/handlers/relations.h"
#include "src/handlers/shutdown.h"
#include "src/handlers/version.h"
#include "src/handlers/virtualization_action.h"

namespace hv::handlers {

std::shared_ptr<PipeHandler> handler::GetHandler(std::string_view name) {
  if (name == "proc") return NewProcHandler(log_, usecases::NewProcUsecase(repositories::NewGuestInfo()));
  if (name == "relations") {
    return NewRelationsHandler(relations::NewRelations(relations::NewRelationsInfo(logger::Get(), transactionID_, cfg_)),
                               log_, transactionID_);
  }
  if (name == "inventory") {
    return NewInventoryHandler(inventory::NewInventoryServiceFor(transactionID_, repositories::CollectionModeOf(cfg_.CollectionMode)), log_, transactionID_);
  }
  if (name == "performance") {
    return NewPerformanceHandler(performance::NewPerformance(performance::NewPerformanceInfo(logger::Get(), transactionID_)),
                                 log_, transactionID_);
  }
  if (name == "performancecounter") {
    return NewPerformanceCounterHandler(
        performancecounter::NewPerformanceCounter(performancecounter::NewPerformanceCounterInfo(
            logger::Get(), transactionID_, std::make_shared<pdh::PerfWinCollect>())),
        config::NewPerfCfgService(), log_, transactionID_);
  }
  if (name == "version") return std::make_shared<version>(cfg_, log_);
  if (name == "shutdown") return std::make_shared<shutdown>(usecases::NewEventUsecase(stop_), log_);
  if (name == "virtualizationaction") {
    auto inventory = signals_.find("inventoryinfo");
    return NewVirtualizationActionHandler(psClient_, log_, cfg_.BrokerDataPath.Action,
                                          inventory != signals_.end() ? inventory->second : nullptr);
  }
  return nullptr;
}

std::shared_ptr<HandlerInteractor> NewHandler(OnDemandSignals signals, config::Config cfg,
                                              std::shared_ptr<logger::Log> log, context::CancelFunc stop,
                                              std::shared_ptr<powershell::PowerShell> ps_client,
                                              std::string transaction_id) {
  return std::make_shared<handler>(std::move(signals), std::move(cfg), std::move(log), std::move(stop),
                                   std::move(ps_client), std::move(transaction_id));
}

}  // namespace hv::handlers
