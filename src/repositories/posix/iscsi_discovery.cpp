// iSCSI discovery on the simulated host: the targets and devices of the host fixture.
#include "src/repositories/iscsi_discovery.h"

#include "lib/util/format.h"
#include "sim/host.h"

namespace hv::iscsi {
namespace {

class SimDiscovery final : public Discovery {
 public:
  Result<std::vector<entities::ISCSITargetMapping>> ActiveTargetMappings() override {
    auto host = sim::CurrentHost();
    if (!host) return host.error();
    if (Error err = Failure(**host)) return err;
    std::vector<entities::ISCSITargetMapping> out;
    for (const auto& t : (*host)->iscsi_targets()) {
      out.push_back({t.target_name, {t.adapter_unique, t.adapter_specific}});
    }
    return out;
  }

  Result<std::vector<entities::ISCSIDevice>> DevicesForSession(const entities::ISCSISessionID& session) override {
    auto host = sim::CurrentHost();
    if (!host) return host.error();
    if (Error err = Failure(**host)) return err;
    std::vector<entities::ISCSIDevice> out;
    for (const auto& t : (*host)->iscsi_targets()) {
      if (t.adapter_unique != session.AdapterUnique || t.adapter_specific != session.AdapterSpecific) continue;
      for (const auto& d : t.devices) out.push_back({t.target_name, d});
    }
    return out;
  }

 private:
  // The fixture's "error" makes every call fail with that status, as the DLL would.
  static Error Failure(const sim::Host& host) {
    if (host.iscsi_error() == 0) return Error();
    return Error(Sprintf("iSCSI discovery failed with status %d", host.iscsi_error()), host.iscsi_error());
  }
};

}  // namespace

std::shared_ptr<Discovery> NewPlatformIscsiDiscovery() { return std::make_shared<SimDiscovery>(); }

}  // namespace hv::iscsi
