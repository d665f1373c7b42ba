// A Broadcast record wired to fakes, a manual clock and its own loop registry.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "lib/context/context.h"
#include "lib/context/clock.h"
#include "lib/context/signal_queue.h"
#include "src/broadcast/broadcast.h"
#include "tests/src/broadcast/fakes.h"

namespace hv::broadcast::testing {

// Tests adjust the fakes, the services or the signal table first and then call Load. The Broadcast
// holds plain pointers to this object's clock and registry, so an Env must stay where it was
// built.
struct Env {
  Env() {
    // Each report kind gets a queue, shared between this table and the one given to the Broadcast,
    // so a signal offered here reaches the loop.
    for (const ReportKind& kind : kReports) signals.emplace(std::string(kind.key), std::make_shared<context::SignalQueue>());
    std::tie(root, cancel_root) = context::WithCancel(context::Background());
    std::tie(reload, cancel_reload) = context::WithCancel(context::Background());
    b.OnDemandBroadcast = signals;
    b.Log = log;
    b.Client = client;
    b.Services.InventoryInfo = inventory;
    b.Services.RelationsInfo = relations;
    b.Services.PerfInfo = performance;
    // One fake plays both counter roles, the summary and its configuration.
    b.Services.PerfCntrInfo = counters;
    b.Services.PerfCfgService = counters;
    b.Cfg.AgentPath.Data = "/agent/data";
    b.Cfg.BrokerDataPath.InventoryBrokerPath = "/hyperv/inventory";
    b.Cfg.BrokerDataPath.RelationsBrokerPath = "/hyperv/relations";
    b.Cfg.BrokerDataPath.PerformanceBrokerPath = "/hyperv/performance";
    b.Cfg.BrokerDataPath.PerformanceCounterBrokerPath = "/hyperv/counters";
    b.clock = &clock;
    b.loops = loops.get();
  }
  ~Env() {
    // Loops asleep on the manual clock would not wake by themselves, so root ends before the join.
    cancel_root();
    loops.reset();  // joins every loop before the clock, fakes and log go away
  }

  // Replaces the whole interval map, so keys from an earlier call do not carry over.
  void Load(std::map<std::string, util::DurationString> intervals, const std::string& txn = "txn-1") {
    b.Cfg.BroadcastInterval = std::move(intervals);
    b.Load(root, reload, txn);
  }
  // The key must belong to one of kReports.
  context::SignalQueue& Signal(std::string_view key) { return *signals.find(key)->second; }

  // Declared before start and client, which both use it during construction.
  context::FakeClock clock{context::FakeClock::Mode::kManual};
  const context::Clock::TimePoint start = clock.Now();
  std::shared_ptr<hv::testing::RecordingLog> log = std::make_shared<hv::testing::RecordingLog>();
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>(&clock);
  std::shared_ptr<FakeInventory> inventory = std::make_shared<FakeInventory>("inventory");
  std::shared_ptr<FakeRelations> relations = std::make_shared<FakeRelations>("relations");
  std::shared_ptr<FakePerformance> performance = std::make_shared<FakePerformance>("performance");
  std::shared_ptr<FakeCounters> counters = std::make_shared<FakeCounters>("counters");
  context::OnDemandSignals signals;
  context::Context root, reload;
  context::CancelFunc cancel_root, cancel_reload;
  std::unique_ptr<LoopRegistry> loops = std::make_unique<LoopRegistry>();
  Broadcast b;
};

}  // namespace hv::broadcast::testing
