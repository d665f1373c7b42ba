// The composition root: every service of the plugin built once, from the configuration and
// one bundle of platform facilities, then handed to the handler registry and the
// broadcasters, which share them.
//
//   cmd::Platform platform = cmd::ProcessPlatform(log);
//   handlers::HandlerServices services = cmd::NewServices(cfg, platform, txn);
//   broadcast->Services = services.reports;
#pragma once

#include <memory>
#include <string>

#include "lib/context/clock.h"
#include "lib/files/file_system.h"
#include "lib/pdh/api.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/io.h"
#include "lib/wmi/client.h"
#include "src/config/config.h"
#include "src/config/perf_cfg.h"
#include "src/handlers/handler.h"
#include "src/relations/relations.h"
#include "src/repositories/iscsi_repo.h"

namespace hv::cmd {

// What the services reach of the machine they run on.
struct Platform {
  std::shared_ptr<logger::Log> log;
  std::shared_ptr<wmi::QueryClient> wmi;  // every WQL query
  std::shared_ptr<files::FileSystem> files;
  io::Writer* stdout_writer = nullptr;
  context::Clock* clock = nullptr;
  std::shared_ptr<iscsi::Discovery> iscsi;
  pdh::Api* pdh = nullptr;
  relations::HostNameSource host_name;
  config::ExecutablePathSource executable;  // the counter file lies beside it
};

// The process's own: the WMI session, the platform's file system, iSCSI discovery and PDH,
// standard output, the system clock, the operating system's host name and element 0 of the
// process's argument list; log is the plugin's logger.
Platform ProcessPlatform(std::shared_ptr<logger::Log> log);

// The services over the platform, each once: the inventory and relations read WMI in the
// collection mode cfg names; every service logs through platform.log with transaction_id.
handlers::HandlerServices NewServices(const config::Config& cfg, const Platform& platform,
                                      const std::string& transaction_id);

}  // namespace hv::cmd
