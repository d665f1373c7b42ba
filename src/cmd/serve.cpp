#include "src/cmd/serve.h"

#include <memory>
#include <string>

#include "lib/util/fatal.h"
#include "lib/context/signal_queue.h"
#include "src/broadcast/broadcast.h"
#include "src/cmd/startup.h"
#include "src/cmd/services.h"
#include "src/handlers/handler.h"
#include "src/handlers/reload.h"
#include "src/infrastructure/logger.h"
#include "src/router/plugin_server.h"
#include "src/util/agent/client.h"
#include "src/util/powershell/ps_client.h"

namespace hv::cmd {

void Serve(const std::vector<std::string>& os_args) { RunServices(StartUp(os_args)); }

namespace {

// One signal queue per report kind, under its key.
handlers::OnDemandSignals MakeOnDemandSignals() {
  handlers::OnDemandSignals signals;
  for (const broadcast::ReportKind& kind : broadcast::kReports) {
    signals.emplace(std::string(kind.key), std::make_shared<context::SignalQueue>());
  }
  return signals;
}

}  // namespace

// The rest of serve: logger, PowerShell path, services, broadcasters, request server.
void RunServices(StartupState state) {
  const std::string& txn = state.transaction_id;
  const config::Config& cfg = state.config;

  auto log = infrastructure::GetLogger(state.ctx, cfg);
  if (!log.ok()) FatalLine(log.error().Text());
  (*log)->Info(txn, "%+v", cfg);

  auto powershell_path = GetPowerShell();
  if (!powershell_path.ok()) {
    (*log)->Fatal(txn, "", "error getting powershell exe: %s", powershell_path.error());
    ExitNow(0);  // the record above is flushed first (bounded)
  }

  // Every service once, over the process's platform; the registry and the broadcasters
  // share them.
  const Platform platform = ProcessPlatform(*log);
  handlers::HandlerServices services = NewServices(cfg, platform, txn);

  auto signals = MakeOnDemandSignals();
  auto registry = handlers::NewHandler(signals, cfg, *log, state.cancel,
                                       powershell::NewPSClient(*powershell_path), txn, services);
  auto client = agent::NewClient(cfg.OutputPipe);

  // A kind without its service is reported as not available by Load. The loops belong to
  // broadcast::ProcessLoops(); the process ends without waiting for them.
  auto broadcaster = std::make_shared<broadcast::Broadcast>();
  broadcaster->OnDemandBroadcast = signals;
  broadcaster->Log = *log;
  broadcaster->Cfg = cfg;
  broadcaster->Client = client;
  broadcaster->Services = services.reports;
  broadcaster->clock = platform.clock;
  broadcaster->Load(state.ctx, state.reload_slots->Ctx(), txn);

  router::ReloadHandlerFactory reload = [log = *log, broadcaster, ctx = state.ctx, cancel = state.cancel,
                                         slots = state.reload_slots, clock = platform.clock] {
    return handlers::NewReloadHandler(log, broadcaster, ctx, cancel, slots, *clock);
  };
  router::PluginServer server(cfg, *log, registry, std::move(reload), state.ctx, state.cancel, state.reload_slots);
  if (Error err = server.Process(state.ctx); !err.ok()) {
    (*log)->Fatal(txn, "", "starting server error: %s", err);
  }
  // The server could not start: status 0, without waiting for the broadcasters or a post
  // in flight.
  ExitNow(0);
}

}  // namespace hv::cmd
