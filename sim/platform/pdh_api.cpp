// PDH on non-Windows builds: the simulated host's PDH (sim/pdh.h) over the process's
// simulated host.
#include <new>

#include "lib/pdh/api.h"
#include "sim/host.h"
#include "sim/pdh.h"

namespace hv::pdh {

Api& PlatformApi() {
  // Never destroyed: broadcast loops may still sample while the process runs its exit
  // handlers, until the loop registry has joined them.
  alignas(sim::SimPdh) static unsigned char storage[sizeof(sim::SimPdh)];
  static sim::SimPdh* api = new (storage) sim::SimPdh([] { return sim::CurrentHost(); });
  return *api;
}

}  // namespace hv::pdh
