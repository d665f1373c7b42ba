// On the simulated platform the operating system is the simulated host.
#include "lib/runtime/util/host_name.h"

#include "sim/host.h"

namespace hv::runtime {

Result<std::string> OperatingSystemHostName() {
  auto host = sim::CurrentHost();
  HV_RETURN_IF_ERROR(host);
  if (host.value()->host_name().empty()) return Error("the simulated host has no host name");
  return host.value()->host_name();
}

}  // namespace hv::runtime
