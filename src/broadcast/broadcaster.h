// The broadcasters: each collects one kind of report through its service and posts it to
// the agent.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/runtime/logger/log.h"
#include "lib/util/error.h"
#include "src/broadcast/record.h"
#include "src/broadcast/reports.h"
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

// One kind of report (reports.h): collected through the services, then posted to the
// agent's data path with the broker path that the configuration names for the kind.
class ReportBroadcaster final : public Broadcaster {
 public:
  ReportBroadcaster(std::shared_ptr<agent::Client> client, const ReportKind& kind, ReportServices services,
                    std::string data_path, config::Config cfg, std::shared_ptr<logger::Log> log,
                    std::string transaction_id)
      : client_(std::move(client)),
        kind_(&kind),
        services_(std::move(services)),
        data_path_(std::move(data_path)),
        cfg_(std::move(cfg)),
        log_(std::move(log)),
        transactionID_(std::move(transaction_id)) {}
  // A failed step's error is its broadcast text with the cause; then postRecord's.
  Error Broadcast(const context::Context& ctx) override;

 private:
  std::shared_ptr<agent::Client> client_;
  const ReportKind* kind_;
  ReportServices services_;
  std::string data_path_;
  config::Config cfg_;
  std::shared_ptr<logger::Log> log_;
  std::string transactionID_;  // of the load, for the record logged before the post
};

}  // namespace hv::broadcast
