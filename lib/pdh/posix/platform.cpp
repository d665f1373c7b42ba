// PDH on non-Windows builds: the simulated host's PDH (sim/pdh.h) over the process's
// simulated host.
#include "lib/pdh/api.h"
#include "sim/host.h"
#include "sim/pdh.h"

namespace hv::pdh {

Api& PlatformApi() {
  static sim::SimPdh api([] { return sim::CurrentHost(); });
  return api;
}

}  // namespace hv::pdh
