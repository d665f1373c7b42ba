/*
 * Keeps a process-wide list of receivers and passes each interrupt to all of them. The first
 * Register installs the platform handler and the last Unregister removes it; in between,
 * DispatchInterrupt calls Deliver, which raises a counter and wakes Wait. Where both registry
 * locks are needed, install_mu is taken before mu, and mu is free during platform calls.
 */
#include "lib/runtime/signal/interrupt.h"

#include <algorithm>
#include <vector>

#include "lib/runtime/signal/interrupt_platform.h"

namespace hv::runtime::signal {
namespace {

struct Registry {
  std::mutex install_mu;  // serialises Install/Uninstall; never taken by the dispatcher
  bool installed = false;  // guarded by install_mu
  std::mutex mu;           // guards receivers
  std::vector<std::shared_ptr<InterruptReceiver>> receivers;
};

// Never destroyed: platform handlers may reach it at any moment until the process ends.
Registry& TheRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

void InterruptReceiver::Deliver() {
  {
    std::lock_guard lock(mu_);
    if (pending_ >= capacity_) return;
    ++pending_;
  }
  cv_.notify_all();
}

bool InterruptReceiver::Wait(const context::Context& ctx) {
  // The callback takes mu_ so that a cancel cannot slip in between the check of the condition and
  // the sleep. The registration is declared before the lock, so mu_ is released before the
  // registration is destroyed.
  auto registration = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return pending_ > 0 || ctx.Done(); });
  // A queued interrupt wins over a context that has ended.
  if (pending_ > 0) {
    --pending_;
    return true;
  }
  return false;
}

std::size_t InterruptReceiver::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

Error Register(const std::shared_ptr<InterruptReceiver>& receiver) {
  Registry& r = TheRegistry();
  std::lock_guard install_lock(r.install_mu);
  {
    std::lock_guard lock(r.mu);
    if (std::find(r.receivers.begin(), r.receivers.end(), receiver) != r.receivers.end()) return Error();
  }
  if (!r.installed) {
    // On failure the receiver is not yet listed and installed stays false, so a later Register
    // tries again.
    HV_RETURN_IF_ERROR(platform::Install());
    r.installed = true;
  }
  std::lock_guard lock(r.mu);
  r.receivers.push_back(receiver);
  return Error();
}

void Unregister(const std::shared_ptr<InterruptReceiver>& receiver) {
  Registry& r = TheRegistry();
  std::lock_guard install_lock(r.install_mu);
  bool empty = false;
  {
    std::lock_guard lock(r.mu);
    auto it = std::find(r.receivers.begin(), r.receivers.end(), receiver);
    if (it == r.receivers.end()) return;
    r.receivers.erase(it);
    empty = r.receivers.empty();
  }
  // The dispatcher may be delivering right now; it takes only r.mu, which is free here.
  if (empty && r.installed) {
    // On POSIX this joins the dispatcher thread, which may need r.mu to finish a delivery; holding
    // it here would deadlock.
    platform::Uninstall();
    r.installed = false;
  }
}

std::size_t RegisteredCount() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  return r.receivers.size();
}

void DispatchInterrupt() {
  Registry& r = TheRegistry();
  // Held for the whole round, so once Unregister has returned no delivery to that receiver is
  // still running.
  std::lock_guard lock(r.mu);
  for (const auto& receiver : r.receivers) receiver->Deliver();
}

}  // namespace hv::runtime::signal
