/*
 * Turns a request name into a new handler, giving each one just the shared objects it needs. Fixed
 * names and the report table are tried in turn, and the first match wins. A null result covers
 * both an unknown name and a known one whose service is absent, so callers must test it.
 */
#include "src/handlers/handler.h"

#include "src/handlers/proc.h"
#include "src/handlers/report.h"
#include "src/handlers/shutdown.h"
#include "src/handlers/version.h"
#include "src/handlers/virtualization_action.h"

namespace hv::handlers {

std::shared_ptr<PipeHandler> handler::GetHandler(std::string_view name) {
  if (name == "proc") return services_.processes ? NewProcHandler(log_, services_.processes) : nullptr;
  // The table comes before the names below, so a report kind named "version" would hide the
  // version handler.
  if (const broadcast::ReportKind* kind = broadcast::FindReportHandler(name)) {
    return NewReportHandler(*kind, services_.reports, log_, transactionID_);
  }
  if (name == "version") return std::make_shared<version>(cfg_, log_);
  if (name == "shutdown") return std::make_shared<shutdown>(usecases::NewEventUsecase(stop_), log_);
  if (name == "virtualizationaction") {
    // find does not add a missing key; without an inventory signal the action handler gets
    // nullptr.
    auto inventory = signals_.find(broadcast::kInventoryKey);
    return NewVirtualizationActionHandler(psClient_, log_, cfg_.BrokerDataPath.Action,
                                          inventory != signals_.end() ? inventory->second : nullptr);
  }
  return nullptr;
}

std::shared_ptr<HandlerInteractor> NewHandler(OnDemandSignals signals, config::Config cfg,
                                              std::shared_ptr<logger::Log> log, context::CancelFunc stop,
                                              std::shared_ptr<powershell::PowerShell> ps_client,
                                              std::string transaction_id, HandlerServices services) {
  return std::make_shared<handler>(std::move(signals), std::move(cfg), std::move(log), std::move(stop),
                                   std::move(ps_client), std::move(transaction_id), std::move(services));
}

}  // namespace hv::handlers
