/*
 * Covers cancellation contexts: a cancel marks the context and its descendants done, wakes waiters
 * and runs registered callbacks once, but leaves parents and siblings alone. OnCancel returns a
 * registration that owns the callback; letting it go, by Release or by leaving scope, withdraws
 * the callback. The tests therefore keep registrations in named variables for as long as the
 * callback should stay armed. ReloadSlots, tested last, holds one replaceable pair of context and
 * cancel function.
 */
#include "lib/context/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/context/reload_slots.h"

namespace hv::context {
namespace {

TEST(ContextTest, BackgroundIsNeverCancelled) {
  Context bg = Background();
  EXPECT_FALSE(bg.Done());
  EXPECT_TRUE(bg.Err().ok());
  // WaitFor reports whether the context was cancelled, so false here means that the time ran out.
  EXPECT_FALSE(bg.WaitFor(std::chrono::nanoseconds(0)));
  bool ran = false;
  auto registration = bg.OnCancel([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(ContextTest, CancelSetsDoneAndErrAndIsIdempotent) {
  auto [ctx, cancel] = WithCancel(Background());
  EXPECT_FALSE(ctx.Done());
  EXPECT_TRUE(ctx.Err().ok());
  int calls = 0;
  // The registration must outlive both cancels; a discarded one would withdraw the callback and
  // leave calls at 0.
  auto registration = ctx.OnCancel([&] { ++calls; });
  cancel();
  cancel();
  EXPECT_TRUE(ctx.Done());
  EXPECT_EQ(ctx.Err().Text(), "context canceled");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(ctx.WaitFor(std::chrono::hours(1)));  // returns at once: already cancelled
  ctx.Wait();
}

TEST(ContextTest, ParentCancelReachesEveryDescendantButNotTheParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  // Cancelling the middle of the tree shows both directions at once: grandchild follows, parent
  // and sibling do not.
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(sibling.Done());

  cancel_parent();
  EXPECT_TRUE(sibling.Done());
  EXPECT_EQ(sibling.Err().Text(), "context canceled");
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = WithCancel(Background());
  cancel();
  auto [child, cancel_child] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  bool ran = false;
  auto registration = child.OnCancel([&] { ran = true; });
  EXPECT_TRUE(ran);  // already cancelled: runs at once
}

TEST(ContextTest, ReleasedCallbackNeverRuns) {
  auto [ctx, cancel] = WithCancel(Background());
  bool ran = false;
  {
    // The inner scope destroys the registration before the cancel, which has to count as a
    // release.
    auto registration = ctx.OnCancel([&] { ran = true; });
  }
  cancel();
  EXPECT_FALSE(ran);
}

TEST(ContextTest, DroppedChildrenDoNotAccumulateInTheParent) {
  auto [parent, cancel_parent] = WithCancel(Background());
  // A weak pointer watches the marker without keeping it alive, so it expires only when the last
  // owner, the callback's copy included, is gone.
  std::weak_ptr<int> probe;
  for (int i = 0; i < 1000; ++i) {
    auto [child, cancel_child] = WithCancel(parent);
    auto marker = std::make_shared<int>(i);
    probe = marker;
    auto registration = child.OnCancel([marker] {});
    registration.Release();
  }
  // The last child's callback (holding the marker) was released with the child.
  EXPECT_TRUE(probe.expired());
  cancel_parent();  // runs over no dangling child
  EXPECT_TRUE(parent.Done());
}

TEST(ContextTest, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> woke{false};
  // The init capture gives the thread its own copy of the context. The cancel may come before or
  // after Wait begins, and Wait must return in both cases.
  std::thread waiter([&, ctx = ctx] {
    ctx.Wait();
    woke = true;
  });
  cancel();
  waiter.join();
  EXPECT_TRUE(woke);
}

// Four cancels of the context race with one of its parent, so the callback can be triggered
// directly or through the parent. Repeating the race for 50 rounds varies which thread wins; the
// count must be 1 each time.
TEST(ContextTest, ConcurrentCancelsRunCallbacksOnce) {
  for (int round = 0; round < 50; ++round) {
    auto [parent, cancel_parent] = WithCancel(Background());
    auto [ctx, cancel] = WithCancel(parent);
    std::atomic<int> calls{0};
    auto registration = ctx.OnCancel([&] { ++calls; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, c = cancel] { c(); });
    threads.emplace_back([&, c = cancel_parent] { c(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(ctx.Done());
  }
}

// The callback is held open by allow while another thread releases its registration. Callers rely
// on this wait to destroy what a callback captured as soon as Release returns.
TEST(ContextTest, ReleaseWaitsForACallbackRunningElsewhere) {
  auto [ctx, cancel] = WithCancel(Background());
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> allow{false};
  auto registration = ctx.OnCancel([&] {
    entered = true;
    while (!allow) std::this_thread::yield();
    // Set as the last step of the callback, so a Release that returned too early could still see
    // false.
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  while (!entered) std::this_thread::yield();
  // Started only once entered is set, so Release meets a callback that is already running, not one
  // it could simply withdraw.
  std::thread releaser([&] {
    registration.Release();
    // Release returned: the callback must have finished.
    EXPECT_TRUE(finished.load());
  });
  allow = true;
  releaser.join();
  canceller.join();
}

TEST(ReloadSlotsTest, StoreAndCancelCurrent) {
  auto [first, cancel_first] = WithCancel(Background());
  ReloadSlots slots(first, cancel_first);
  EXPECT_TRUE(slots.Ctx() == first);
  auto [second, cancel_second] = WithCancel(Background());
  // Cancels the stored pair without replacing it; second is not stored yet and must stay live.
  slots.CancelCurrent();
  EXPECT_TRUE(first.Done());
  slots.Store(second, cancel_second);
  EXPECT_TRUE(slots.Load().first == second);
  EXPECT_FALSE(second.Done());
  // The first call fetches the stored cancel function and the second runs it, which shows that
  // Store replaced the function along with the context.
  slots.Cancel()();
  EXPECT_TRUE(second.Done());
}

}  // namespace
}  // namespace hv::context
