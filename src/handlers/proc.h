// The process-list request: a JSON array of {"name": ...}, one per running process.
#pragma once

#include <memory>

#include "src/handlers/handler.h"
#include "src/usecases/proc.h"

namespace hv::handlers {

class proc final : public PipeHandler {
 public:
  proc(std::shared_ptr<logger::Log> log, std::shared_ptr<usecases::ProcUsecase> uc)
      : log_(std::move(log)), uc_(std::move(uc)) {}
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  std::shared_ptr<usecases::ProcUsecase> uc_;
};

std::shared_ptr<PipeHandler> NewProcHandler(std::shared_ptr<logger::Log> log,
                                            std::shared_ptr<usecases::ProcUsecase> uc);

}  // namespace hv::handlers
