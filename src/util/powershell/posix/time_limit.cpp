// The command time limit on the simulated host: HYPERV_SIM_POWERSHELL_LIMIT_MS (milliseconds)
// replaces the default, so that a hanging command can be tried in seconds.
#include "lib/util/env.h"
#include "src/util/powershell/ps_client.h"

namespace hv::powershell {

std::chrono::milliseconds PlatformCommandTimeLimit() {
  return util::LookupEnvMilliseconds("HYPERV_SIM_POWERSHELL_LIMIT_MS").value_or(kCommandTimeLimit);
}

}  // namespace hv::powershell
