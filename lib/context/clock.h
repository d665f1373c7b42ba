// The injectable clock. Every designed wait of the plugin (sample gaps, reload pause,
// power-action waits, dial time-outs, broadcast intervals) goes through a Clock so that tests
// run instantly and can check which waits were asked for.
//
//   if (!clock.Sleep(ctx, std::chrono::seconds(2))) return;  // ctx ended first
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "lib/context/context.h"

namespace hv::context {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  virtual ~Clock() = default;

  // The current wall-clock time (virtual time for a FakeClock).
  virtual TimePoint Now() const = 0;

  // Waits until `d` has passed or `ctx` ends, whichever comes first. Returns true when the
  // full time passed, false when the context ended (including when it had already ended).
  // A zero or negative `d` returns at once (true unless the context has ended).
  virtual bool Sleep(const context::Context& ctx, std::chrono::nanoseconds d) = 0;

  // A wait that nothing interrupts.
  void SleepFor(std::chrono::nanoseconds d) { Sleep(context::Background(), d); }
};

// The real clock: system time, waits in real (steady) time.
class RealClock : public Clock {
 public:
  TimePoint Now() const override;
  bool Sleep(const context::Context& ctx, std::chrono::nanoseconds d) override;
};

// The process's real clock.
Clock& SystemClock();

// A clock for tests. Every Sleep is recorded (Requested()).
//  - kAutoAdvance (default): Sleep advances virtual time by d and returns at once.
//  - kManual: Sleep blocks until Advance() moves virtual time to its deadline or its
//    context ends; WaitForSleepers() lets a test wait until a loop is parked in Sleep.
class FakeClock : public Clock {
 public:
  enum class Mode { kAutoAdvance, kManual };

  explicit FakeClock(Mode mode = Mode::kAutoAdvance,
                     TimePoint start = TimePoint(std::chrono::seconds(1768983628)));  // 2026-01-21 08:20:28 UTC

  TimePoint Now() const override;
  bool Sleep(const context::Context& ctx, std::chrono::nanoseconds d) override;

  // Moves virtual time forward and wakes every sleeper whose deadline is reached.
  void Advance(std::chrono::nanoseconds d);
  // Every duration passed to Sleep, in call order.
  std::vector<std::chrono::nanoseconds> Requested() const;
  // The number of threads blocked in Sleep right now (kManual).
  std::size_t Sleepers() const;
  // Blocks until at least `n` threads are blocked in Sleep. Returns false if that did not
  // happen within `limit` of real time (a safety net against a hung test, not a timing check).
  bool WaitForSleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  Mode mode_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  TimePoint now_;
  std::vector<std::chrono::nanoseconds> requested_;
  std::size_t sleepers_ = 0;
};

}  // namespace hv::context
