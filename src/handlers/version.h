#pragma once

#include <memory>

#include "src/config/config.h"
#include "src/handlers/handler.h"

namespace hv::handlers {

// Build facts of the version answer; empty unless the build sets them.
extern const char* const BuildCommitSHA;
extern const char* const BuildNumber;

class version final : public PipeHandler {
 public:
  version(config::Config cfg, std::shared_ptr<logger::Log> log) : config_(std::move(cfg)), log_(std::move(log)) {}
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  config::Config config_;
  std::shared_ptr<logger::Log> log_;
};

}  // namespace hv::handlers
