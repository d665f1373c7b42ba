#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/runtime/signal/interrupt.h"
#include "src/cmd/startup.h"

namespace hv::cmd {
namespace {

// The interrupt watchers of the process. Each waits for one interrupt or for the process to
// end; at exit (static destruction) the watchers still waiting are woken and joined, so no
// watcher thread outlives the process's orderly end.
class Watchers {
 public:
  Watchers() {
    auto [ctx, cancel] = context::WithCancel(context::Background());
    shutdown_ = ctx;
    stop_ = cancel;
  }
  ~Watchers() {
    stop_();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  void Start(std::shared_ptr<runtime::signal::InterruptReceiver> receiver, context::CancelFunc cancel) {
    context::Context shutdown = shutdown_;
    std::lock_guard lock(mu_);
    threads_.emplace_back([receiver, cancel, shutdown] {
      if (receiver->Wait(shutdown)) cancel();
      runtime::signal::Unregister(receiver);
    });
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
  context::Context shutdown_;
  context::CancelFunc stop_;
};

Watchers& TheWatchers() {
  static Watchers watchers;
  return watchers;
}

}  // namespace

std::pair<context::Context, context::CancelFunc> cancelHandler() {
  auto [ctx, cancel] = context::WithCancel(context::Background());
  auto receiver = std::make_shared<runtime::signal::InterruptReceiver>(1);
  if (Error err = runtime::signal::Register(receiver); err.ok()) {
    TheWatchers().Start(receiver, cancel);
  }
  // Without an interrupt handler the interrupt keeps its default action (ending the
  // process); the context is still cancelled by its cancel function.
  return {ctx, cancel};
}

}  // namespace hv::cmd
