// The machine's host name on the simulated platform.
#include "lib/runtime/util/process.h"
#include "sim/host.h"

namespace hv::runtime::platform {

bool ReadHostname(std::string& out) {
  // On the simulated platform the operating system is the simulated host: its "hostName" is
  // the machine's name (as the relations report says too), not the name of the Linux box.
  auto host = sim::CurrentHost();
  if (!host.ok() || host.value()->host_name().empty()) return false;
  out = host.value()->host_name();
  return true;
}

}  // namespace hv::runtime::platform
