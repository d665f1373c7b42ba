#include "src/handlers/proc.h"

#include "src/entities/process_json.h"
#include "src/handlers/responses.h"

namespace hv::handlers {

Result<protocol::Response> proc::Handle(const protocol::Request& request) {
  repositories::QueryResult<entities::Win32Process> processes = uc_->GetProcesses();
  if (!processes.error.ok()) {
    // No code: the record's message is the code, a blank, then this text.
    log_->Error("", "", "GetProcesses() error: %v", processes.error);
    return processes.error;
  }
  return ok(request, processes.value);
}

std::shared_ptr<PipeHandler> NewProcHandler(std::shared_ptr<logger::Log> log,
                                            std::shared_ptr<usecases::ProcUsecase> uc) {
  return std::make_shared<proc>(std::move(log), std::move(uc));
}

}  // namespace hv::handlers
