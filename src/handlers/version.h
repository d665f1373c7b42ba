#pragma once

#include <memory>
#include <string>

#include "src/config/config.h"
#include "src/handlers/handler.h"

namespace hv::handlers {

// Build facts of the version answer; empty unless the build sets them.
extern const char* const BuildCommitSHA;
extern const char* const BuildNumber;

class version final : public PipeHandler {
 public:
  // Keeps only the configuration values the answer shows: a handler is made for every request.
  version(const config::Config& cfg, std::shared_ptr<logger::Log> log)
      : repository_(cfg.Repository),
        service_name_(cfg.ServiceName),
        service_version_(cfg.ServiceVersion),
        log_(std::move(log)) {}
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::string repository_;
  std::string service_name_;
  std::string service_version_;
  std::shared_ptr<logger::Log> log_;
};

}  // namespace hv::handlers
