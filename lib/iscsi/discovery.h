// The iSCSI discovery seam: the active target mappings and the devices of one session. On
// Windows it is iscsidsc.dll (ReportActiveIScsiTargetMappingsW, GetDevicesForIScsiSessionW);
// elsewhere the simulated host's fixture.
#pragma once

#include <memory>
#include <vector>

#include "lib/util/error.h"
#include "lib/iscsi/records.h"

namespace hv::iscsi {

class Discovery {
 public:
  virtual ~Discovery() = default;
  // One mapping per active target mapping, in the order the interface reports them.
  virtual Result<std::vector<ISCSITargetMapping>> ActiveTargetMappings() = 0;
  // One device per device of the session.
  virtual Result<std::vector<ISCSIDevice>> DevicesForSession(const ISCSISessionID& session) = 0;
};

// The platform's discovery: iscsidsc.dll on Windows (loaded on first use; a missing library
// or entry point is an error of each call); the simulated host elsewhere.
std::shared_ptr<Discovery> NewPlatformIscsiDiscovery();

}  // namespace hv::iscsi
