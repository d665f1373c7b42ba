// An unbuffered queue of yes/no signals: a value passes only from a sender to a receiver
// that is waiting at that moment.
//
//   Send    blocks until a receiver takes the value (or the sender's context ends);
//   Offer   hands the value to a receiver waiting now, else drops it (never blocks);
//   Receive waits for a value, a context's end and, optionally, a timer on a Clock.
//
// A broadcaster loop waits on "interval elapsed OR signal OR reload OR root cancel" with
//   auto either = context::WithCancel(reload);          // plus root->OnCancel(either.cancel)
//   auto r = queue.Receive(either_ctx, clock, interval);
//   switch (r.status) { kReceived: on-demand; kTimeout: timed; kCancelled: check which ended }
// or with the two-context overload, which does exactly that.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/context/context.h"
#include "lib/context/clock.h"

namespace hv::context {

class SignalQueue {
 public:
  enum class Status { kReceived, kTimeout, kCancelled };
  struct ReceiveResult {
    Status status = Status::kCancelled;
    bool value = false;  // the value taken, when status is kReceived
  };

  SignalQueue() = default;
  SignalQueue(const SignalQueue&) = delete;
  SignalQueue& operator=(const SignalQueue&) = delete;

  // Blocks until a receiver has taken `value` (true) or `ctx` ended first (false).
  bool Send(const context::Context& ctx, bool value);
  // Hands `value` to a receiver that is waiting now (true); with none waiting it is
  // dropped (false). Never blocks.
  bool Offer(bool value);

  // Waits until a value arrives or `ctx` ends.
  ReceiveResult Receive(const context::Context& ctx);
  // Waits until a value arrives, `ctx` ends, or `timeout` passes on `clock`
  // (a zero or negative timeout still takes a value from a sender already waiting).
  ReceiveResult Receive(const context::Context& ctx, Clock& clock, std::chrono::nanoseconds timeout);
  // As above, ending also when `other` ends. On kCancelled the caller tells the two apart
  // with ctx.Done() / other.Done().
  ReceiveResult Receive(const context::Context& ctx, const context::Context& other, Clock& clock,
                        std::chrono::nanoseconds timeout);

  // Receivers / senders blocked right now (for tests and diagnostics).
  std::size_t WaitingReceivers() const;
  std::size_t WaitingSenders() const;

 private:
  struct Receiver {
    std::optional<bool> slot;
    context::CancelFunc wake;
  };
  struct Sender {
    bool value = false;
    bool taken = false;
    context::CancelFunc wake;
  };
  ReceiveResult ReceiveImpl(const context::Context& ctx, Clock* clock, std::chrono::nanoseconds timeout);

  mutable std::mutex mu_;
  std::list<Receiver*> receivers_;
  std::list<Sender*> senders_;
};

// The on-demand broadcast signals, by broadcaster key.
using OnDemandSignals = std::map<std::string, std::shared_ptr<SignalQueue>, std::less<>>;

}  // namespace hv::context
