// The four broadcasters: each collects one kind of report through its service and posts
// it to the agent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "src/broadcast/record.h"
#include "src/broadcast/sources.h"
#include "src/config/config.h"
#include "src/util/agent/client.h"

namespace hv::broadcast {

class Broadcaster {
 public:
  virtual ~Broadcaster() = default;
  // Collects and posts once. The collection is not interrupted once begun; the post is
  // ended (its connection closed) when the loop's context ends, through the client the
  // loop binds to that context.
  virtual Error Broadcast(const context::Context& ctx) = 0;
};

// Posts record with SendJSON. The client's error is returned unchanged; a status other
// than 200 fails with "unable send data, response code <status>".
Error postRecord(agent::Client& client, std::string_view data_path, const Record& record,
                 std::string_view broker_path);

class inventoryBroadcaster final : public Broadcaster {
 public:
  inventoryBroadcaster(std::shared_ptr<agent::Client> client, std::shared_ptr<InventorySource> service,
                       std::string data_path, std::shared_ptr<logger::Log> log, config::Config cfg)
      : client_(std::move(client)), service_(std::move(service)), dataPath_(std::move(data_path)),
        log_(std::move(log)), cfg_(std::move(cfg)) {}
  Error Broadcast(const context::Context& ctx) override;

 private:
  std::shared_ptr<agent::Client> client_;
  std::shared_ptr<InventorySource> service_;
  std::string dataPath_;
  std::shared_ptr<logger::Log> log_;
  config::Config cfg_;
};

class performanceBroadcaster final : public Broadcaster {
 public:
  performanceBroadcaster(std::shared_ptr<agent::Client> client, std::shared_ptr<PerformanceSource> service,
                         std::string data_path, std::shared_ptr<logger::Log> log, config::Config cfg)
      : client_(std::move(client)), service_(std::move(service)), dataPath_(std::move(data_path)),
        log_(std::move(log)), cfg_(std::move(cfg)) {}
  Error Broadcast(const context::Context& ctx) override;

 private:
  std::shared_ptr<agent::Client> client_;
  std::shared_ptr<PerformanceSource> service_;
  std::string dataPath_;
  std::shared_ptr<logger::Log> log_;
  config::Config cfg_;
};

class performanceCounterBroadcaster final : public Broadcaster {
 public:
  performanceCounterBroadcaster(std::shared_ptr<agent::Client> client,
                                std::shared_ptr<PerformanceCounterSource> service, std::string data_path,
                                std::shared_ptr<logger::Log> log, config::Config cfg)
      : client_(std::move(client)), service_(std::move(service)), dataPath_(std::move(data_path)),
        log_(std::move(log)), cfg_(std::move(cfg)) {}
  Error Broadcast(const context::Context& ctx) override;

 private:
  std::shared_ptr<agent::Client> client_;
  std::shared_ptr<PerformanceCounterSource> service_;
  std::string dataPath_;
  std::shared_ptr<logger::Log> log_;
  config::Config cfg_;
};

class relationsBroadcaster final : public Broadcaster {
 public:
  relationsBroadcaster(std::shared_ptr<agent::Client> client, std::shared_ptr<RelationsSource> service,
                       std::string data_path, std::shared_ptr<logger::Log> log, config::Config cfg,
                       std::string transaction_id)
      : client_(std::move(client)), service_(std::move(service)), dataPath_(std::move(data_path)),
        log_(std::move(log)), cfg_(std::move(cfg)), transactionID_(std::move(transaction_id)) {}
  Error Broadcast(const context::Context& ctx) override;

 private:
  std::shared_ptr<agent::Client> client_;
  std::shared_ptr<RelationsSource> service_;
  std::string dataPath_;
  std::shared_ptr<logger::Log> log_;
  config::Config cfg_;
  std::string transactionID_;
};

}  // namespace hv::broadcast
