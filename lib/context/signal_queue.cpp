/*
 * Passes a bool straight from a sender to a receiver, with no buffer between them. A call that
 * must block links a record on its own stack into one of two lists and sleeps on a private child
 * context. The call that arrives from the other side takes the longest-waiting record, fills or
 * marks it under the mutex, unlinks it and then cancels that child to wake its owner. The record,
 * not the reason for waking, decides the result.
 */
#include "lib/context/signal_queue.h"


namespace hv::context {

bool SignalQueue::Offer(bool value) {
  context::CancelFunc wake;
  {
    std::lock_guard lock(mu_);
    if (receivers_.empty()) return false;
    Receiver* r = receivers_.front();
    receivers_.pop_front();
    r->slot = value;
    // Copied under the lock: once it is released, the receiver may return and its record is gone.
    wake = r->wake;
  }
  wake();
  return true;
}

bool SignalQueue::Send(const context::Context& ctx, bool value) {
  auto [waiter, wake] = context::WithCancel(ctx);
  Sender self;
  self.value = value;
  self.wake = wake;
  {
    std::unique_lock lock(mu_);
    if (!receivers_.empty()) {
      Receiver* r = receivers_.front();
      receivers_.pop_front();
      r->slot = value;
      context::CancelFunc rwake = r->wake;
      lock.unlock();
      rwake();
      return true;
    }
    // Checked only after looking for a receiver, so an ended context still delivers to one already
    // waiting.
    if (ctx.Done()) return false;
    senders_.push_back(&self);
  }
  waiter.Wait();
  bool taken = false;
  {
    std::lock_guard lock(mu_);
    taken = self.taken;
    // The context may end just as a receiver takes the value; taken settles it. An untaken record
    // must be unlinked before this stack frame ends.
    if (!taken) senders_.remove(&self);
  }
  wake();
  return taken;
}

SignalQueue::ReceiveResult SignalQueue::Receive(const context::Context& ctx) {
  return ReceiveImpl(ctx, nullptr, std::chrono::nanoseconds::zero());
}

SignalQueue::ReceiveResult SignalQueue::Receive(const context::Context& ctx, Clock& clock,
                                                std::chrono::nanoseconds timeout) {
  return ReceiveImpl(ctx, &clock, timeout);
}

SignalQueue::ReceiveResult SignalQueue::Receive(const context::Context& ctx, const context::Context& other,
                                                Clock& clock, std::chrono::nanoseconds timeout) {
  auto [either, cancel_either] = context::WithCancel(ctx);
  // If other has already ended, this cancels at once, yet ReceiveImpl still takes a value from a
  // waiting sender first.
  auto registration = other.OnCancel(cancel_either);
  ReceiveResult result = ReceiveImpl(either, &clock, timeout);
  registration.Release();
  cancel_either();
  return result;
}

SignalQueue::ReceiveResult SignalQueue::ReceiveImpl(const context::Context& ctx, Clock* clock,
                                                    std::chrono::nanoseconds timeout) {
  auto [waiter, wake] = context::WithCancel(ctx);
  Receiver self;
  self.wake = wake;
  {
    std::unique_lock lock(mu_);
    if (!senders_.empty()) {
      Sender* s = senders_.front();
      senders_.pop_front();
      s->taken = true;
      const bool value = s->value;
      context::CancelFunc swake = s->wake;
      lock.unlock();
      swake();
      return {Status::kReceived, value};
    }
    if (ctx.Done()) return {Status::kCancelled, false};
    // A null clock means no time limit, so the zero passed by the untimed Receive is not an
    // expired timeout.
    if (clock != nullptr && timeout <= std::chrono::nanoseconds::zero()) return {Status::kTimeout, false};
    receivers_.push_back(&self);
  }
  bool elapsed = false;
  if (clock != nullptr) {
    // Sleeping on the child rather than on ctx lets a sender's wake end the sleep early.
    elapsed = clock->Sleep(waiter, timeout);
  } else {
    waiter.Wait();
  }
  std::optional<bool> slot;
  {
    std::lock_guard lock(mu_);
    slot = self.slot;
    if (!slot.has_value()) receivers_.remove(&self);
  }
  wake();  // releases the waiter context from its parent
  if (slot.has_value()) return {Status::kReceived, *slot};
  // When the timeout and the end of ctx coincide, the result is kCancelled.
  if (elapsed && !ctx.Done()) return {Status::kTimeout, false};
  return ctx.Done() ? ReceiveResult{Status::kCancelled, false} : ReceiveResult{Status::kTimeout, false};
}

std::size_t SignalQueue::WaitingReceivers() const {
  std::lock_guard lock(mu_);
  return receivers_.size();
}

std::size_t SignalQueue::WaitingSenders() const {
  std::lock_guard lock(mu_);
  return senders_.size();
}

}  // namespace hv::context
