// The broadcasters: each collects one kind of report through its source and posts it to the
// agent.
#pragma once

#include <functional>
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

// One kind of report: collected from its source, then posted to the agent's data path with
// the broker path that the configuration names for the kind. The four kinds (inventory,
// performance, performance counters, relations) differ only in these parts.
class ReportBroadcaster final : public Broadcaster {
 public:
  // Collects one report; the error is the source's, already wrapped in the kind's text.
  using Collect = std::function<Result<Record>()>;
  // Called with the report before it is posted (the relations broadcaster's debug record).
  using BeforePost = std::function<void(const Record&)>;

  ReportBroadcaster(std::shared_ptr<agent::Client> client, Collect collect,
                    std::string config::BrokerDataPath::*broker_path, std::string data_path, config::Config cfg,
                    BeforePost before_post = nullptr)
      : client_(std::move(client)),
        collect_(std::move(collect)),
        brokerPath_(broker_path),
        data_path_(std::move(data_path)),
        cfg_(std::move(cfg)),
        before_post_(std::move(before_post)) {}
  Error Broadcast(const context::Context& ctx) override;

 private:
  std::shared_ptr<agent::Client> client_;
  Collect collect_;
  std::string config::BrokerDataPath::*brokerPath_;
  std::string data_path_;
  config::Config cfg_;
  BeforePost before_post_;
};

}  // namespace hv::broadcast
