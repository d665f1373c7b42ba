// ISCSIRepo: the host's active iSCSI target mappings and the devices of a session.
#pragma once

#include <memory>
#include <string>

#include "lib/runtime/logger/log.h"
#include "src/entities/wmi_records.h"
#include "lib/iscsi/discovery.h"
#include "src/repositories/query_result.h"

namespace hv::repositories {

class ISCSIRepo {
 public:
  virtual ~ISCSIRepo() = default;
  // The interface's error is returned unchanged with an empty list.
  virtual QueryResult<entities::ISCSITargetMapping> GetISCITarget() = 0;
  virtual QueryResult<entities::ISCSIDevice> GetISCITargetDevices(const entities::ISCSISessionID& session) = 0;
};

// Over a discovery interface (the platform's: iscsi::NewPlatformIscsiDiscovery).
std::shared_ptr<ISCSIRepo> NewISCSIRepo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                        std::shared_ptr<iscsi::Discovery> discovery);

}  // namespace hv::repositories
