// The WMI query client of non-Windows builds: the WQL evaluator over the simulated host.
#include <memory>

#include "lib/util/env.h"
#include "sim/host.h"
#include "sim/wql.h"
#include "lib/wmi/client.h"

namespace hv::wmi {
namespace {

// Each query reads the current host, so power states changed on the simulated host show in
// the next query.
class CurrentHostClient final : public QueryClient {
 public:
  Result<std::vector<Row>> Query(std::string_view wmi_namespace, std::string_view wql) override {
    auto host = sim::CurrentHost();
    HV_RETURN_IF_ERROR(host);
    sim::SimQueryClient client(host.value());
    client.SetQueryDeadline(deadline_, limit_);
    return client.Query(wmi_namespace, wql);
  }
  wmi::QueryRows Read(std::string_view wmi_namespace, std::string_view wql) override {
    auto host = sim::CurrentHost();
    if (!host.ok()) return wmi::QueryRows{{}, host.error(), false};
    sim::SimQueryClient client(host.value());
    client.SetQueryDeadline(deadline_, limit_);
    return client.Read(wmi_namespace, wql);
  }
  void SetQueryDeadline(QueryClock::time_point deadline, std::chrono::milliseconds limit) override {
    deadline_ = deadline;
    limit_ = limit;
  }

 private:
  QueryClock::time_point deadline_{};
  std::chrono::milliseconds limit_{0};
};

}  // namespace

Result<std::unique_ptr<QueryClient>> NewPlatformQueryClient() {
  auto host = sim::CurrentHost();
  HV_RETURN_IF_ERROR(host);
  return std::unique_ptr<QueryClient>(std::make_unique<CurrentHostClient>());
}

std::chrono::milliseconds PlatformQueryDeadline() {
  return util::LookupEnvMilliseconds("HYPERV_SIM_WMI_DEADLINE_MS").value_or(kDefaultQueryDeadline);
}

}  // namespace hv::wmi
