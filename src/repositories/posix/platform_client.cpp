// The WMI query client of non-Windows builds: the WQL evaluator over the simulated host.
#include <memory>

#include "sim/host.h"
#include "sim/wql.h"
#include "src/repositories/wmi_client.h"

namespace hv::wmi {
namespace {

// Each query reads the current host, so power states changed on the simulated host show in
// the next query.
class CurrentHostClient final : public QueryClient {
 public:
  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    auto host = sim::CurrentHost();
    HV_RETURN_IF_ERROR(host);
    return sim::SimQueryClient(host.value()).Query(wmi_namespace, wql);
  }
};

}  // namespace

Result<std::unique_ptr<QueryClient>> NewPlatformQueryClient() {
  auto host = sim::CurrentHost();
  HV_RETURN_IF_ERROR(host);
  return std::unique_ptr<QueryClient>(std::make_unique<CurrentHostClient>());
}

}  // namespace hv::wmi
