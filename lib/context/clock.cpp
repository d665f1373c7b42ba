/*
 * Waits that a context can cut short, in real time or in a virtual time moved by Sleep or Advance.
 * The real clock leaves the blocking to the context's own timed wait. The virtual clock guards its
 * time, request log and sleeper count with one mutex, and one condition variable wakes both
 * sleepers and threads waiting for sleepers.
 */
#include "lib/context/clock.h"

namespace hv::context {

Clock::TimePoint RealClock::Now() const { return std::chrono::system_clock::now(); }

bool RealClock::Sleep(const context::Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds::zero()) return !ctx.Done();
  return !ctx.WaitFor(d);
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

FakeClock::FakeClock(Mode mode, TimePoint start) : mode_(mode), now_(start) {}

Clock::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::Sleep(const context::Context& ctx, std::chrono::nanoseconds d) {
  std::unique_lock lock(mu_);
  // Logged before the early returns, so zero waits and waits on an ended context are recorded too.
  requested_.push_back(d);
  if (ctx.Done()) return false;
  if (d <= std::chrono::nanoseconds::zero()) return true;
  if (mode_ == Mode::kAutoAdvance) {
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
    cv_.notify_all();
    return true;
  }
  const TimePoint deadline = now_ + std::chrono::duration_cast<TimePoint::duration>(d);
  // OnCancel runs the callback on this thread if the context has already ended, and the callback
  // locks mu_, so holding it here would deadlock. The deadline is already fixed, so an Advance in
  // this gap still counts.
  lock.unlock();
  // Wake the wait when the context ends; the notify under the lock avoids a lost wake-up.
  auto registration = ctx.OnCancel([this] {
    std::lock_guard inner(mu_);
    cv_.notify_all();
  });
  lock.lock();
  ++sleepers_;
  cv_.notify_all();  // WaitForSleepers
  cv_.wait(lock, [&] { return now_ >= deadline || ctx.Done(); });
  --sleepers_;
  const bool elapsed = now_ >= deadline;
  // Release may wait for a callback running on another thread, which needs mu_.
  lock.unlock();
  registration.Release();
  // A deadline reached together with the context's end counts as the context's end.
  return elapsed && !ctx.Done();
}

void FakeClock::Advance(std::chrono::nanoseconds d) {
  {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(d);
  }
  cv_.notify_all();
}

std::vector<std::chrono::nanoseconds> FakeClock::Requested() const {
  std::lock_guard lock(mu_);
  return requested_;
}

std::size_t FakeClock::Sleepers() const {
  std::lock_guard lock(mu_);
  return sleepers_;
}

bool FakeClock::WaitForSleepers(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return sleepers_ >= n; });
}

}  // namespace hv::context
