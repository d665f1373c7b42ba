// The relations request: the host-guest relation report as JSON.
#pragma once

#include <memory>
#include <string>

#include "src/handlers/handler.h"
#include "src/relations/relations.h"

namespace hv::handlers {

// Keeps no report between requests, so each Handle call fetches anew.
class relationsHandler final : public PipeHandler {
 public:
  relationsHandler(std::shared_ptr<logger::Log> log, std::shared_ptr<relations::Relations> service,
                   std::string transaction_id)
      : log_(std::move(log)), service_(std::move(service)), transactionID_(std::move(transaction_id)) {}
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  std::shared_ptr<logger::Log> log_;
  // Shared ownership keeps the service alive as long as this handler exists. It must not be null,
  // since Handle calls it without a test.
  std::shared_ptr<relations::Relations> service_;
  std::string transactionID_;
};

// The transaction ID is fixed here, so requests served by one handler log failures under the same
// ID.
std::shared_ptr<PipeHandler> NewRelationsHandler(std::shared_ptr<relations::Relations> service,
                                                 std::shared_ptr<logger::Log> log, std::string transaction_id);

}  // namespace hv::handlers
