// The broadcast scheduler: one loop per kind of report that posts it to the agent at its
// configured interval and on demand.
//
//   auto b = std::make_shared<broadcast::Broadcast>();
//   b->OnDemandBroadcast = signals; b->Log = log; b->Cfg = cfg; b->Client = client;
//   b->Services = services;  // the report services (reports.h)
//   b->Load(root_ctx, reload_ctx, txn);   // returns at once; loops run on their own threads
//
// A kind runs when the configuration's broadcastInterval has its key and its service is
// present; a loop ends when the root or the reload context ends (see loop_registry.h for
// who owns and joins the threads). A reload is noticed at the loop's next wait: a pass in
// progress (collection and post) is finished first. Only the stop (the root context or the
// registry's stop) ends a post that is waiting on the agent; otherwise the agent client's
// answer time-out bounds it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "lib/context/context.h"
#include "lib/runtime/logger/log.h"
#include "lib/context/clock.h"
#include "lib/util/duration.h"
#include "src/broadcast/broadcaster.h"
#include "src/broadcast/loop_registry.h"
#include "src/broadcast/reports.h"
#include "src/config/config.h"
#include "lib/context/signal_queue.h"
#include "src/util/agent/client.h"

namespace hv::broadcast {

inline constexpr std::string_view kUnableToBroadcast = "unableToBroadcast";
// The interval of a loop whose interval text cannot be read.
inline constexpr std::chrono::minutes kDefaultInterval{10};

struct Broadcast {
  context::OnDemandSignals OnDemandBroadcast;  // key -> on-demand signal queue
  std::shared_ptr<logger::Log> Log;
  config::Config Cfg;
  std::shared_ptr<agent::Client> Client;
  // The services (PerfInfo, PerfCntrInfo, InventoryInfo, RelationsInfo and the counter
  // file); a kind whose service is absent is not broadcast.
  ReportServices Services;

  // What the loops wait on, and who owns their threads. Both must outlive the loops.
  context::Clock* clock = &context::SystemClock();
  LoopRegistry* loops = &ProcessLoops();

  // Makes the broadcasters from Cfg and starts one loop per key that has an interval, each
  // running until ctx (root) or ctx_reload ends. Returns at once.
  void Load(const context::Context& ctx, const context::Context& ctx_reload, const std::string& transaction_id);
};

// The broadcaster of key made from b (Cfg, Client, Log, the kind's services), or nullptr
// for a key that is not a report kind's or a kind whose service is absent.
std::shared_ptr<Broadcaster> NewBroadcaster(const Broadcast& b, std::string_view key,
                                            const std::string& transaction_id);

}  // namespace hv::broadcast
