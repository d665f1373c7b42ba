// The host-guest relations report: which virtual machines run on this host and, for each,
// the agent endpoint identifier its guest publishes through key-value-pair exchange (the
// exchange item named "QuendaloriaID").
//
//   auto service = hv::relations::NewRelations(hv::relations::NewRelationsInfo(log, txn, cfg, repos, host_name));
//   Result<Relation> report = service->Fetch();
//
// Only the host entry and the list of virtual machines are essential; a missing host name
// or a guest whose identifier cannot be read is logged and left empty.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "model/interasset/relation.h"
#include "src/config/config.h"
#include "src/entities/wmi_records.h"
#include "src/repositories/wmi_repo.h"

namespace hv::relations {

using model::interasset::Relation;

inline constexpr std::string_view kEndpointKey = "QuendaloriaID";
inline constexpr std::uint16_t kEnabledStateRunning = 2;

class RelationsInfo {
 public:
  virtual ~RelationsInfo() = default;
  // A new report record, or the error "failed to get mapping; error <cause>".
  virtual Result<std::shared_ptr<Relation>> GetRelationsData() = 0;
};

class Relations {
 public:
  virtual ~Relations() = default;
  // The report; on failure the error (and no record).
  virtual Result<Relation> Fetch() = 0;
};

// Makes the WMI repository one report's steps query (production: repositories::NewWMIRepoIn
// in the configured collection mode).
using RepoFactory =
    std::function<std::shared_ptr<repositories::WMIRepo>(std::shared_ptr<logger::Log>, std::string)>;
// Reads the machine's host name (production: OperatingSystemHostName).
using HostNameSource = std::function<Result<std::string>()>;

class relationsInfo final : public RelationsInfo {
 public:
  relationsInfo(std::shared_ptr<logger::Log> log, std::string transaction_id, config::Config cfg,
                RepoFactory repo_factory, HostNameSource host_name);
  Result<std::shared_ptr<Relation>> GetRelationsData() override;

 private:
  Result<std::shared_ptr<Relation>> buildRelations();

  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;
  config::Config cfg_;
  RepoFactory repoFactory_;
  HostNameSource hostName_;
};

class relations final : public Relations {
 public:
  explicit relations(std::shared_ptr<RelationsInfo> info) : info_(std::move(info)) {}
  Result<Relation> Fetch() override;

 private:
  std::shared_ptr<RelationsInfo> info_;
};

// Each report over a new repository from repo_factory, and the host name from host_name.
std::shared_ptr<RelationsInfo> NewRelationsInfo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                                config::Config cfg, RepoFactory repo_factory,
                                                HostNameSource host_name);
std::shared_ptr<Relations> NewRelations(std::shared_ptr<RelationsInfo> info);

// --- Steps ----------------------------------------------------------------------------

// The host's computer-system entry (the first one): "failed to get host data; error <cause>",
// or "data not found for MsvmComputerSystemForHost" when there is none.
Result<entities::MsvmComputerSystem> Host(repositories::WMIRepo& repo);
// The host name: "failed to get host name; error <cause>".
Result<std::string> Hostname(const HostNameSource& source);
// The virtual machines: "failed to get vm data; error <cause>".
Result<std::vector<entities::MsvmComputerSystem>> VMs(repositories::WMIRepo& repo);
// The endpoint identifier the running guest publishes; the last exchange item carrying the
// key counts. Errors: "vm is not enabled", "failed to fetch GetMsvmKvpExchangeComponent;
// error <cause>", "data not found in MsvmKvpExchangeComponent", "unable to unmarshal
// GuestExchangeItems; error <cause>", "endpointID not present in GuestExchangeItems; data
// is [<items>]".
Result<std::string> GuestEndpointID(repositories::WMIRepo& repo, const entities::MsvmComputerSystem& vm);

}  // namespace hv::relations
