#include <cstdlib>
#include <mutex>

#include "sim/demo_host.h"
#include "sim/host.h"

namespace hv::sim {

Result<std::shared_ptr<const Host>> CurrentHost() {
  static std::once_flag once;
  static std::optional<Result<std::shared_ptr<const Host>>> host;
  std::call_once(once, [] {
    const char* path = std::getenv("HYPERV_SIM_HOST");
    if (path != nullptr && *path != '\0') {
      host.emplace(Host::LoadFile(path));
    } else {
      host.emplace(DemoHost());
    }
  });
  return *host;
}

}  // namespace hv::sim
