// Interrupt notification: console Ctrl+C / Ctrl+Break on Windows, SIGINT elsewhere.
//
// While at least one receiver is registered, an interrupt is delivered to every registered
// receiver (without blocking: a full receiver drops it) instead of ending the process.
// When the last receiver is unregistered the system's default action is restored, so the
// next interrupt ends the process.
//
//   auto rx = std::make_shared<signal::InterruptReceiver>(1);
//   signal::Register(rx);
//   if (rx->Wait(ctx)) cancel();
//   signal::Unregister(rx);
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "lib/context/context.h"
#include "lib/util/error.h"

namespace hv::runtime::signal {

// A queue of interrupt notifications with a fixed capacity.
class InterruptReceiver {
 public:
  explicit InterruptReceiver(std::size_t capacity = 1) : capacity_(capacity) {}

  // Adds one notification unless the queue is full (then it is dropped). Never blocks.
  void Deliver();
  // Takes one notification, waiting for it until `ctx` ends. True when one was taken.
  bool Wait(const context::Context& ctx);
  // Notifications queued now.
  std::size_t Pending() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::size_t pending_ = 0;
};

// Registers a receiver; the first registration installs the process's interrupt handler.
// Registering the same receiver twice has no further effect.
Error Register(const std::shared_ptr<InterruptReceiver>& receiver);
// Removes a receiver; removing the last one restores the default action. Unknown receivers
// are ignored.
void Unregister(const std::shared_ptr<InterruptReceiver>& receiver);
// The number of receivers registered now.
std::size_t RegisteredCount();

// Delivers an interrupt to the registered receivers exactly as the platform handler does.
// Used by the platform handlers and by tests; safe to call from any ordinary thread.
void DispatchInterrupt();

}  // namespace hv::runtime::signal
