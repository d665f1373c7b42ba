/*
 * Declares the pipe handler that turns a request into a shutdown of the shared event use case,
 * along with the constant text it sends back.
 */
#pragma once

#include <memory>

#include "src/handlers/handler.h"
#include "src/usecases/event.h"

namespace hv::handlers {

inline constexpr std::string_view kStopNow = "STOP NOW";

class shutdown final : public PipeHandler {
 public:
  shutdown(std::shared_ptr<usecases::EventUsecase> uc, std::shared_ptr<logger::Log> log)
      : uc_(std::move(uc)), log_(std::move(log)) {}
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<usecases::EventUsecase> uc_;
  std::shared_ptr<logger::Log> log_;
};

}  // namespace hv::handlers
