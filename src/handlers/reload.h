// The configuration reload handler: re-reads the configuration file and restarts the
// broadcasters with it.
#pragma once

#include <chrono>
#include <memory>

#include "lib/context/context.h"
#include "lib/context/reload_slots.h"
#include "lib/context/clock.h"
#include "src/broadcast/broadcast.h"
#include "src/handlers/handler.h"

namespace hv::handlers {

inline constexpr std::string_view kConfigReloadSuccess = "Config Reload Success";
// The pause between stopping the old broadcasters and starting the new ones.
inline constexpr std::chrono::seconds kReloadPause{2};

class reload final : public PipeHandler {
 public:
  reload(std::shared_ptr<logger::Log> log, std::shared_ptr<broadcast::Broadcast> b, context::Context ctx,
         context::CancelFunc cancel, std::shared_ptr<context::ReloadSlots> reload_slots, context::Clock& clock)
      : log_(std::move(log)), b_(std::move(b)), ctx_(std::move(ctx)), cancel_(std::move(cancel)),
        reload_slots_(std::move(reload_slots)), clock_(&clock) {}

  // New transaction ID; LoadStoredConfig (error: logged, returned, broadcasters untouched);
  // cancel the current reload context; wait 2 s; store a fresh reload context; Load the
  // broadcasters with the new configuration; answer "Config Reload Success".
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::shared_ptr<broadcast::Broadcast> b_;
  context::Context ctx_;        // root
  context::CancelFunc cancel_;  // root's cancel, held for the record's shape; reload never stops the plugin
  std::shared_ptr<context::ReloadSlots> reload_slots_;
  context::Clock* clock_;
};

// b is shared with start-up and every later reload handler: a reload replaces its Cfg.
std::shared_ptr<PipeHandler> NewReloadHandler(std::shared_ptr<logger::Log> log, std::shared_ptr<broadcast::Broadcast> b,
                                              context::Context ctx, context::CancelFunc cancel,
                                              std::shared_ptr<context::ReloadSlots> reload_slots,
                                              context::Clock& clock = context::SystemClock());

}  // namespace hv::handlers
