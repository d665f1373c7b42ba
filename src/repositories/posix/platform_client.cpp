// The WMI query client of non-Windows builds: the WQL evaluator over the simulated host.
#include <memory>

#include "sim/host.h"
#include "sim/wql.h"
#include "src/repositories/wmi_client.h"

namespace hv::wmi {

Result<std::unique_ptr<QueryClient>> NewPlatformQueryClient() {
  auto host = sim::CurrentHost();
  if (!host) return host.error();
  return std::unique_ptr<QueryClient>(std::make_unique<sim::SimQueryClient>(host.value()));
}

}  // namespace hv::wmi
