// iSCSI discovery on the simulated host: the targets and devices of the current host
// fixture, read anew on each call.
#include "lib/iscsi/discovery.h"

#include "sim/host.h"
#include "sim/iscsi.h"

namespace hv::iscsi {
namespace {

class CurrentHostDiscovery final : public Discovery {
 public:
  Result<std::vector<iscsi::ISCSITargetMapping>> ActiveTargetMappings() override {
    auto host = sim::CurrentHost();
    HV_RETURN_IF_ERROR(host);
    return sim::NewSimIscsiDiscovery(*host)->ActiveTargetMappings();
  }
  Result<std::vector<iscsi::ISCSIDevice>> DevicesForSession(const iscsi::ISCSISessionID& session) override {
    auto host = sim::CurrentHost();
    HV_RETURN_IF_ERROR(host);
    return sim::NewSimIscsiDiscovery(*host)->DevicesForSession(session);
  }
};

}  // namespace

std::shared_ptr<Discovery> NewPlatformIscsiDiscovery() { return std::make_shared<CurrentHostDiscovery>(); }

}  // namespace hv::iscsi
