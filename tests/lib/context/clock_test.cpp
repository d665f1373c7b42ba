/*
 * Checks the sleeping rules that the fake and real clocks share: Sleep returns true when the time
 * has passed and false when the context ended first. The fake clock either jumps forward by itself
 * on each sleep or, in manual mode, holds sleepers until Advance or a cancel. Manual tests
 * therefore wait for the sleeper to park before they act.
 */
#include "lib/context/clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace hv::context {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, AutoAdvanceMovesVirtualTimeAndRecordsWaits) {
  FakeClock clock;
  const auto start = clock.Now();
  EXPECT_TRUE(clock.Sleep(context::Background(), 2s));
  EXPECT_TRUE(clock.Sleep(context::Background(), 35s));
  clock.SleepFor(1s);
  // 2 s + 35 s + 1 s = 38 s of virtual time, with no real waiting.
  EXPECT_EQ(clock.Now() - start, 38s);
  EXPECT_EQ(clock.Requested(), (std::vector<std::chrono::nanoseconds>{2s, 35s, 1s}));
}

TEST(FakeClockTest, SleepOnEndedContextReturnsFalseWithoutAdvancing) {
  FakeClock clock;
  auto [ctx, cancel] = context::WithCancel(context::Background());
  cancel();
  const auto start = clock.Now();
  EXPECT_FALSE(clock.Sleep(ctx, 20s));
  EXPECT_EQ(clock.Now(), start);
  EXPECT_EQ(clock.Requested().size(), 1u);  // the wait was still asked for
}

TEST(FakeClockTest, ManualSleepEndsWhenTimeReachesTheDeadline) {
  FakeClock clock(FakeClock::Mode::kManual);
  bool result = false;
  std::thread sleeper([&] { result = clock.Sleep(context::Background(), 30s); });
  // The deadline counts from the moment Sleep starts. If Advance(29s) ran first, the sleeper would
  // need 59 s in total and the join below would never return.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  clock.Advance(29s);
  EXPECT_EQ(clock.Sleepers(), 1u);  // not yet
  clock.Advance(1s);
  sleeper.join();
  EXPECT_TRUE(result);
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(FakeClockTest, ManualSleepEndsEarlyWhenTheContextEnds) {
  FakeClock clock(FakeClock::Mode::kManual);
  auto [ctx, cancel] = context::WithCancel(context::Background());
  // Starts as the opposite of the expected result, so the check cannot pass unless Sleep's answer
  // was stored.
  bool result = true;
  std::thread sleeper([&, ctx = ctx] { result = clock.Sleep(ctx, 10min); });
  ASSERT_TRUE(clock.WaitForSleepers(1));
  cancel();
  sleeper.join();
  EXPECT_FALSE(result);
}

TEST(RealClockTest, ZeroWaitAndEndedContextReturnAtOnce) {
  RealClock clock;
  EXPECT_TRUE(clock.Sleep(context::Background(), 0s));
  auto [ctx, cancel] = context::WithCancel(context::Background());
  cancel();
  EXPECT_FALSE(clock.Sleep(ctx, 1h));  // would hang the test if the context were ignored
  EXPECT_TRUE(clock.Sleep(context::Background(), 1ms));
}

TEST(RealClockTest, CancelFromAnotherThreadEndsTheWait) {
  auto [ctx, cancel] = context::WithCancel(context::Background());
  bool result = true;
  std::thread sleeper([&, ctx = ctx] { result = SystemClock().Sleep(ctx, 1h); });
  // The cancel may land before or during the sleep; both orders must give false.
  cancel();
  sleeper.join();
  EXPECT_FALSE(result);
}

}  // namespace
}  // namespace hv::context
