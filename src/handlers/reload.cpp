/*
 * Swaps the running broadcasters for ones with a new configuration inside a single request. The
 * configuration is loaded before anything is cancelled, so a bad file costs nothing.
 */
#include "src/handlers/reload.h"

#include <string>

#include "lib/util/transaction_id.h"
#include "src/config/config.h"
#include "src/handlers/responses.h"

namespace hv::handlers {

Result<protocol::Response> reload::Handle(const protocol::Request& request) {
  const std::string txn = util::GetTransactionID();

  Result<config::Config> cfg = config::LoadStoredConfig();
  if (!cfg.ok()) {
    log_->Error(txn, "", "ReloadConfig() error: %s", cfg.error());
    return cfg.error();
  }
  log_->Info(txn, "Updated Config %+v", *cfg);

  reload_slots_->CancelCurrent();
  // The request itself blocks for this pause, so its answer comes at least that much later.
  clock_->SleepFor(kReloadPause);

  auto [ctx_reload, cancel_reload] = context::WithCancel(context::Background());
  // Stored before Load, so that the next reload's CancelCurrent reaches the broadcasters started
  // below.
  reload_slots_->Store(ctx_reload, cancel_reload);

  // Must precede Load, which starts from b_; cfg is moved from and no longer usable.
  b_->Cfg = std::move(cfg).value();
  b_->Load(ctx_, ctx_reload, txn);

  return ok(request, std::string(kConfigReloadSuccess));
}

std::shared_ptr<PipeHandler> NewReloadHandler(std::shared_ptr<logger::Log> log, std::shared_ptr<broadcast::Broadcast> b,
                                              context::Context ctx, context::CancelFunc cancel,
                                              std::shared_ptr<context::ReloadSlots> reload_slots, context::Clock& clock) {
  return std::make_shared<reload>(std::move(log), std::move(b), std::move(ctx), std::move(cancel),
                                  std::move(reload_slots), clock);
}

}  // namespace hv::handlers
