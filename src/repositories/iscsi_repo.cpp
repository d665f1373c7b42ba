/*
 * Passes each target or device question to a shared discovery interface and turns its
 * value-or-error answer into a QueryResult, keeping no answer between calls.
 */
#include "src/repositories/iscsi_repo.h"

namespace hv::repositories {
namespace {

class iscsiRepo final : public ISCSIRepo {
 public:
  iscsiRepo(std::shared_ptr<logger::Log> log, std::string transaction_id, std::shared_ptr<iscsi::Discovery> discovery)
      : log_(std::move(log)), transactionID_(std::move(transaction_id)), discovery_(std::move(discovery)) {}

  QueryResult<entities::ISCSITargetMapping> GetISCITarget() override {
    auto mappings = discovery_->ActiveTargetMappings();
    if (!mappings.ok()) return {{}, mappings.error()};
    // The local is not used again, so it is cast to an rvalue to let its list be moved out rather
    // than copied.
    return {std::move(mappings).value(), Error()};
  }

  QueryResult<entities::ISCSIDevice> GetISCITargetDevices(const entities::ISCSISessionID& session) override {
    auto devices = discovery_->DevicesForSession(session);
    // A session without devices also gives an empty list, so only the error tells a caller that
    // the lookup failed.
    if (!devices.ok()) return {{}, devices.error()};
    return {std::move(devices).value(), Error()};
  }

 private:
  [[maybe_unused]] std::shared_ptr<logger::Log> log_;
  [[maybe_unused]] std::string transactionID_;
  std::shared_ptr<iscsi::Discovery> discovery_;
};

}  // namespace

std::shared_ptr<ISCSIRepo> NewISCSIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                        std::shared_ptr<iscsi::Discovery> discovery) {
  return std::make_shared<iscsiRepo>(std::move(log), std::move(transaction_id), std::move(discovery));
}

}  // namespace hv::repositories
