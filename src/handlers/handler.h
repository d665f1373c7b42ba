// The request handlers and the registry that makes them by name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/plugin/protocol/protocol.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "lib/context/signal_queue.h"
#include "src/broadcast/reports.h"
#include "src/config/config.h"
#include "src/usecases/proc.h"
#include "src/util/powershell/powershell.h"

namespace hv::handlers {

using context::OnDemandSignals;

class PipeHandler {
 public:
  virtual ~PipeHandler() = default;
  // The response, or an error the request server answers with status 500.
  virtual Result<protocol::Response> Handle(const protocol::Request& request) = 0;
};

class HandlerInteractor {
 public:
  virtual ~HandlerInteractor() = default;
  // A new handler for the name; nullptr for an unknown name.
  virtual std::shared_ptr<PipeHandler> GetHandler(std::string_view name) = 0;
};

// The services the handlers answer through, built once at start-up and shared with the
// broadcasters; a handler whose service is absent is not made.
struct HandlerServices {
  broadcast::ReportServices reports;
  std::shared_ptr<usecases::ProcUsecase> processes;
};

class handler final : public HandlerInteractor {
 public:
  handler(OnDemandSignals signals, config::Config cfg, std::shared_ptr<logger::Log> log, context::CancelFunc stop,
          std::shared_ptr<powershell::PowerShell> ps_client, std::string transaction_id, HandlerServices services)
      : signals_(std::move(signals)),
        cfg_(std::move(cfg)),
        log_(std::move(log)),
        stop_(std::move(stop)),
        psClient_(std::move(ps_client)),
        transactionID_(std::move(transaction_id)),
        services_(std::move(services)) {}

  std::shared_ptr<PipeHandler> GetHandler(std::string_view name) override;

 private:
  OnDemandSignals signals_;
  config::Config cfg_;
  std::shared_ptr<logger::Log> log_;
  context::CancelFunc stop_;
  std::shared_ptr<powershell::PowerShell> psClient_;
  std::string transactionID_;
  HandlerServices services_;
};

std::shared_ptr<HandlerInteractor> NewHandler(OnDemandSignals signals, config::Config cfg,
                                              std::shared_ptr<logger::Log> log, context::CancelFunc stop,
                                              std::shared_ptr<powershell::PowerShell> ps_client,
                                              std::string transaction_id, HandlerServices services = {});

}  // namespace hv::handlers
