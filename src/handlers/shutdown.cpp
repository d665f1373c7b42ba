/*
 * Stops the event use case and, once that call has returned, answers with status 200 and a fixed
 * text.
 */
#include "src/handlers/shutdown.h"

#include "src/handlers/responses.h"

namespace hv::handlers {

Result<protocol::Response> shutdown::Handle(const protocol::Request& request) {
  log_->Debug("", "received shutdown call, waiting for graceful shutdown");
  uc_->Shutdown();
  return eventResponse(request, std::string(kStopNow), 200);
}

}  // namespace hv::handlers
