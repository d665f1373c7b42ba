// iSCSI discovery over a simulated host: its fixture's targets and devices.
#pragma once

#include <memory>

#include "sim/host.h"
#include "lib/iscsi/discovery.h"

namespace hv::sim {

// The fixture's "error" makes every call fail with that status, as the DLL would.
std::shared_ptr<iscsi::Discovery> NewSimIscsiDiscovery(std::shared_ptr<const Host> host);

}  // namespace hv::sim
