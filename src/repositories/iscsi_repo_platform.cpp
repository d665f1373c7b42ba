// Kept apart so that programs which bring their own discovery do not need the platform one.
#include "src/repositories/iscsi_repo.h"

namespace hv::repositories {

std::shared_ptr<ISCSIRepo> NewISCSIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id) {
  return NewISCSIRepoWithDiscovery(std::move(log), std::move(transaction_id), iscsi::NewPlatformIscsiDiscovery());
}

}  // namespace hv::repositories
