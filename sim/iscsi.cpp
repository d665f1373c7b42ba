/*
 * Answers iSCSI discovery queries from the targets listed in a simulated host. A caller gets the
 * session ids from the target mappings and hands one back to obtain that session's devices. Both
 * queries check the host's configured error status before reading a target.
 */
#include "sim/iscsi.h"

#include "lib/util/format.h"

namespace hv::sim {
namespace {

class SimDiscovery final : public iscsi::Discovery {
 public:
  explicit SimDiscovery(std::shared_ptr<const Host> host) : host_(std::move(host)) {}

  Result<std::vector<iscsi::ISCSITargetMapping>> ActiveTargetMappings() override {
    HV_RETURN_IF_ERROR(Failure("ReportActiveIScsiTargetMappingsW"));
    std::vector<iscsi::ISCSITargetMapping> out;
    for (const auto& t : host_->iscsi_targets()) out.push_back({t.target_name, {t.adapter_unique, t.adapter_specific}});
    return out;
  }

  Result<std::vector<iscsi::ISCSIDevice>> DevicesForSession(const iscsi::ISCSISessionID& session) override {
    HV_RETURN_IF_ERROR(Failure("GetDevicesForIScsiSessionW"));
    std::vector<iscsi::ISCSIDevice> out;
    for (const auto& t : host_->iscsi_targets()) {
      // Both halves of the session id must match; an id that matches no target gives an empty
      // list, not an error.
      if (t.adapter_unique != session.AdapterUnique || t.adapter_specific != session.AdapterSpecific) continue;
      for (const auto& d : t.devices) out.push_back({t.target_name, d});
    }
    return out;
  }

 private:
  // Worded as the Windows discovery words a failing call of iscsidsc.dll.
  Error Failure(const char* entry) const {
    // Status 0 yields a default Error, which lets the query carry on.
    if (host_->iscsi_error() == 0) return Error();
    return Error(Sprintf("%s failed: status %d", entry, host_->iscsi_error()),
                 OsCode::Win32(static_cast<std::uint32_t>(host_->iscsi_error())));
  }
  std::shared_ptr<const Host> host_;
};

}  // namespace

std::shared_ptr<iscsi::Discovery> NewSimIscsiDiscovery(std::shared_ptr<const Host> host) {
  return std::make_shared<SimDiscovery>(std::move(host));
}

}  // namespace hv::sim
