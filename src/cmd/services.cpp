/*
 * Builds the service graph in layers: repositories over the platform's clients, info objects over
 * those, report services on top. ProcessPlatform gathers the machine-facing parts and NewServices
 * only wires them, so another Platform can stand in for the real machine. One WMI client serves
 * the process, inventory and relations code, and one collector serves both performance services.
 */
#include "src/cmd/services.h"

#include "lib/pdh/collector.h"
#include "lib/runtime/util/host_name.h"
#include "lib/runtime/util/process.h"
#include "lib/util/std_streams.h"
#include "lib/wmi/session.h"
#include "src/inventory/bulk_guest.h"
#include "src/inventory/inventory.h"
#include "src/performance/performance.h"
#include "src/performancecounter/performancecounter.h"
#include "src/repositories/bulk_wmi_repo.h"
#include "src/repositories/guest_info.h"

namespace hv::cmd {

Platform ProcessPlatform(std::shared_ptr<logger::Log> log) {
  Platform p;
  p.log = std::move(log);
  p.wmi = std::make_shared<wmi::SessionQueryClient>();
  p.files = files::NewPlatformFileSystem();
  // This pointer, like clock and pdh below, is non-owning: Platform never frees what it points to.
  p.stdout_writer = &StdoutWriter();
  p.clock = &context::SystemClock();
  p.iscsi = iscsi::NewPlatformIscsiDiscovery();
  p.pdh = &pdh::PlatformApi();
  p.host_name = &runtime::OperatingSystemHostName;
  p.executable = [] {
    const auto& args = runtime::ProcessArgs();
    // front() on an empty vector is undefined, so an empty argument list gives an empty path.
    return args.empty() ? std::string() : args.front();
  };
  return p;
}

handlers::HandlerServices NewServices(const config::Config& cfg, const Platform& platform,
                                      const std::string& transaction_id) {
  const std::shared_ptr<logger::Log>& log = platform.log;
  const config::CollectionMode mode = config::CollectionModeOf(cfg.CollectionMode);
  // Dereferences pdh and clock, which are null in a default Platform, so both must be set before
  // this call.
  auto collector = std::make_shared<pdh::PerfWinCollect>(*platform.pdh, *platform.clock);

  handlers::HandlerServices s;
  s.processes = usecases::NewProcUsecase(repositories::NewGuestInfo(platform.wmi));

  // Built without the collection mode, unlike the guest and relations repositories, which receive
  // it.
  auto host_repo = repositories::NewWMIRepo(log, transaction_id, platform.wmi);
  s.reports.InventoryInfo = inventory::NewInventory(inventory::NewInventoryInfo(
      log, transaction_id,
      inventory::NewGuestInfoIn(mode, log, transaction_id, platform.wmi, platform.files, platform.stdout_writer),
      inventory::NewHostInfo(log, transaction_id, host_repo,
                             repositories::NewISCSIRepo(log, transaction_id, platform.iscsi))));
  s.reports.RelationsInfo = relations::NewRelations(relations::NewRelationsInfo(
      log, transaction_id, cfg,
      [mode, client = platform.wmi](std::shared_ptr<logger::Log> repo_log, std::string txn) {
        // Mode and client are captured by value, so the factory stays usable after cfg and
        // platform are gone.
        return repositories::NewWMIRepoIn(mode, std::move(repo_log), std::move(txn), client);
      },
      platform.host_name));
  s.reports.PerfInfo = performance::NewPerformance(
      performance::NewPerformanceInfo(log, transaction_id, [collector] { return collector; }));
  s.reports.PerfCntrInfo = performancecounter::NewPerformanceCounter(
      performancecounter::NewPerformanceCounterInfo(log, transaction_id, collector));
  s.reports.PerfCfgService = config::NewPerfCfgService(platform.executable);
  return s;
}

}  // namespace hv::cmd
