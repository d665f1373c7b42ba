#include "src/broadcast/broadcast.h"

#include <exception>
#include <utility>

#include "lib/context/signal_queue.h"

namespace hv::broadcast {

std::shared_ptr<Broadcaster> NewBroadcaster(const Broadcast& b, std::string_view key,
                                            const std::string& transaction_id) {
  const ReportKind* kind = FindReport(key);
  if (kind == nullptr || !kind->available(b.Services)) return nullptr;
  return std::make_shared<ReportBroadcaster>(b.Client, *kind, b.Services, b.Cfg.AgentPath.Data, b.Cfg, b.Log,
                                             transaction_id);
}

namespace {

// Everything one loop needs, owned by the loop.
struct Loop {
  std::string key;
  util::DurationString interval_text;
  std::shared_ptr<Broadcaster> broadcaster;
  context::OnDemandSignals signals;
  std::shared_ptr<logger::Log> log;
  context::Clock* clock = nullptr;
  context::Context ctx;         // root
  context::Context ctx_reload;  // reload
  std::string transaction_id;
  // The context of the loop's posts (the broadcaster's client is bound to it): ended by the
  // root or the registry's stop context, so a post waiting on the agent is given up as soon
  // as the process is told to stop. A reload does not end it: the pass in progress is
  // finished and posted, and the loop ends at its next wait (the agent client's answer
  // time-out bounds a post to an agent that never answers).
  context::CancelFunc cancel_posts;

  // One broadcast; a fault thrown by a service is reported as its error.
  Error BroadcastOnce() {
    try {
      return broadcaster->Broadcast(ctx);
    } catch (const std::exception& e) {
      return Errorf("panic occurred while broadcasting, error %s", std::string_view(e.what()));
    } catch (...) {
      return Error("panic occurred while broadcasting, error unknown exception");
    }
  }

  void Report(const Error& err, bool on_demand) {
    if (!err.ok()) {
      log->Error(transaction_id, kUnableToBroadcast, "%s Broadcaster: error - %s", key, err);
    } else if (on_demand) {
      log->Debug(transaction_id, "%s Broadcaster: On demand message broadcast successful", key);
    } else {
      log->Debug(transaction_id, "%s Broadcaster: message broadcast successful", key);
    }
  }

  // The loop (startBroadcaster). stop is the owning registry's stop context: it ends the
  // loop as the root context does.
  void Run(const context::Context& stop) {
    auto [cancel_ctx, cancel] = context::WithCancel(ctx);
    context::CallbackRegistration on_stop = stop.OnCancel(cancel);
    context::CallbackRegistration posts_on_stop = stop.OnCancel(cancel_posts);

    const std::chrono::nanoseconds interval = interval_text.DurationDefault(kDefaultInterval);
    log->Info(transaction_id, "started broadcast loop for %s Broadcaster with %s timeout", key,
              util::FormatDuration(interval));

    context::SignalQueue no_signals;  // for a key the table lacks: nothing ever arrives
    for (;;) {
      auto it = signals.find(key);
      context::SignalQueue& queue = (it != signals.end() && it->second) ? *it->second : no_signals;
      // A fresh timer for the full interval on every pass.
      const context::SignalQueue::ReceiveResult r = queue.Receive(cancel_ctx, ctx_reload, *clock, interval);
      switch (r.status) {
        case context::SignalQueue::Status::kTimeout:
          Report(BroadcastOnce(), false);
          break;
        case context::SignalQueue::Status::kReceived:
          log->Info(transaction_id, "%s Received on demand broadcast signal", key);
          Report(BroadcastOnce(), true);
          break;
        case context::SignalQueue::Status::kCancelled:
          if (cancel_ctx.Done()) {
            log->Info(transaction_id, "%s Broadcaster: cancel signal received", key);
          } else {
            log->Info(transaction_id, "%s Broadcaster: reload signal received", key);
          }
          on_stop.Release();
          posts_on_stop.Release();
          cancel();
          cancel_posts();  // no post is left to make
          return;
      }
    }
  }
};

}  // namespace

void Broadcast::Load(const context::Context& ctx, const context::Context& ctx_reload,
                     const std::string& transaction_id) {
  loops->Reap();
  for (const ReportKind& kind : kReports) {
    const std::string_view key = kind.key;
    auto interval = Cfg.BroadcastInterval.find(std::string(key));
    if (interval == Cfg.BroadcastInterval.end()) {
      Log->Warn(transaction_id, "%sBroadcaster: undefined broadcast interval, broadcaster is disabled!", key);
      continue;
    }
    auto [posts_ctx, cancel_posts] = context::WithCancel(ctx);
    Broadcast posting = *this;
    posting.Client = agent::WithContext(Client, posts_ctx);
    std::shared_ptr<Broadcaster> broadcaster = NewBroadcaster(posting, key, transaction_id);
    if (!broadcaster) {
      Log->Warn(transaction_id, "%s Broadcaster: not available in this build, broadcaster is disabled!", key);
      continue;
    }
    auto loop = std::make_shared<Loop>(Loop{std::string(key), interval->second, std::move(broadcaster),
                                            OnDemandBroadcast, Log, clock, ctx, ctx_reload, transaction_id,
                                            cancel_posts});
    if (Error err = loops->Start([loop](const context::Context& stop) {
          try {
            loop->Run(stop);
          } catch (const std::exception& e) {
            loop->log->Error(loop->transaction_id, kUnableToBroadcast, "%s Broadcaster: loop ended - %s", loop->key,
                             std::string_view(e.what()));
          }
        });
        !err.ok()) {
      Log->Error(transaction_id, kUnableToBroadcast, "%s Broadcaster: error - %s", key, err);
    }
  }
}

}  // namespace hv::broadcast
