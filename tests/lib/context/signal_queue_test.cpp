/*
 * Tests a queue that hands a bool straight from sender to receiver and stores nothing. Offer
 * succeeds only if a receiver is already waiting, while Send parks until one takes the value or
 * its context ends. Receive ends with a value, a timeout on the given clock, or a cancel of one of
 * its contexts. Since the outcome depends on who is parked, the threaded tests first poll the
 * waiting counts or the fake clock before taking the next step.
 */
#include "lib/context/signal_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace hv::context {
namespace {

using namespace std::chrono_literals;
using Status = SignalQueue::Status;

// Waits (bounded) until the queue has `n` receivers or senders parked.
bool AwaitCount(const SignalQueue& q, std::size_t receivers, std::size_t senders) {
  // The limit counts yields, not time; running out returns false, so the caller's ASSERT fails
  // instead of the test hanging.
  for (int i = 0; i < 200000; ++i) {
    if (q.WaitingReceivers() == receivers && q.WaitingSenders() == senders) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(SignalQueueTest, OfferWithoutReceiverIsDropped) {
  SignalQueue q;
  EXPECT_FALSE(q.Offer(true));
  // Nothing was kept: a later receive with an elapsed timer finds no value.
  FakeClock clock;
  // The default fake clock moves its own time forward, so the 1 s timeout passes without a real
  // wait.
  auto r = q.Receive(context::Background(), clock, 1s);
  EXPECT_EQ(r.status, Status::kTimeout);
}

TEST(SignalQueueTest, OfferReachesAWaitingReceiver) {
  SignalQueue q;
  SignalQueue::ReceiveResult r;
  std::thread receiver([&] { r = q.Receive(context::Background()); });
  // Without this wait the offer could come before the receiver, be dropped, and leave the receiver
  // thread blocked at the join.
  ASSERT_TRUE(AwaitCount(q, 1, 0));
  EXPECT_TRUE(q.Offer(false));
  receiver.join();
  EXPECT_EQ(r.status, Status::kReceived);
  EXPECT_FALSE(r.value);
}

TEST(SignalQueueTest, SendCompletesOnlyWhenAReceiverTakesTheValue) {
  SignalQueue q;
  std::atomic<bool> sent{false};
  std::thread sender([&] { sent = q.Send(context::Background(), true); });
  // With the sender known to be parked, sent being false shows that Send is waiting, not that its
  // thread has yet to start.
  ASSERT_TRUE(AwaitCount(q, 0, 1));
  EXPECT_FALSE(sent.load());  // still parked: nobody received
  auto r = q.Receive(context::Background());
  sender.join();
  EXPECT_EQ(r.status, Status::kReceived);
  EXPECT_TRUE(r.value);
  EXPECT_TRUE(sent.load());
}

TEST(SignalQueueTest, SendGivesUpWhenItsContextEnds) {
  SignalQueue q;
  auto [ctx, cancel] = context::WithCancel(context::Background());
  // Starts true so that only a false returned by Send can satisfy the check.
  bool sent = true;
  std::thread sender([&, ctx = ctx] { sent = q.Send(ctx, true); });
  ASSERT_TRUE(AwaitCount(q, 0, 1));
  cancel();
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_EQ(q.WaitingSenders(), 0u);
  EXPECT_FALSE(q.Offer(true));  // the abandoned value is not delivered later
}

TEST(SignalQueueTest, ReceiveTimesOutOnTheClock) {
  SignalQueue q;
  FakeClock clock;
  auto r = q.Receive(context::Background(), clock, 10min);
  EXPECT_EQ(r.status, Status::kTimeout);
  EXPECT_EQ(clock.Requested(), (std::vector<std::chrono::nanoseconds>{10min}));
  EXPECT_EQ(q.WaitingReceivers(), 0u);
}

TEST(SignalQueueTest, ReceiveEndsWhenEitherContextEnds) {
  // Round 0 cancels root and round 1 cancels reload; each must end the receive alone, and the
  // checks at the end confirm that the other context stayed live.
  for (int which = 0; which < 2; ++which) {
    SignalQueue q;
    FakeClock clock(FakeClock::Mode::kManual);
    auto [root, cancel_root] = context::WithCancel(context::Background());
    auto [reload, cancel_reload] = context::WithCancel(context::Background());
    SignalQueue::ReceiveResult r;
    std::thread loop([&, root = root, reload = reload] { r = q.Receive(root, reload, clock, 1min); });
    // The timed receive waits on the clock, so it shows up there as a sleeper.
    ASSERT_TRUE(clock.WaitForSleepers(1));
    (which == 0 ? cancel_root : cancel_reload)();
    loop.join();
    EXPECT_EQ(r.status, Status::kCancelled);
    EXPECT_EQ(root.Done(), which == 0);
    EXPECT_EQ(reload.Done(), which == 1);
  }
}

// Waits (bounded) until the loop has asked for its n-th timer wait and is parked in it.
bool AwaitPass(const FakeClock& clock, std::size_t n) {
  for (int i = 0; i < 200000; ++i) {
    // Both conditions are needed: the request count never falls and tells the passes apart, while
    // the sleeper count shows that the loop is parked now and not between two waits.
    if (clock.Requested().size() == n && clock.Sleepers() == 1) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(SignalQueueTest, BroadcastLoopShapeTakesTimerSignalAndCancel) {
  SignalQueue q;
  FakeClock clock(FakeClock::Mode::kManual);
  auto [root, cancel_root] = context::WithCancel(context::Background());
  auto [reload, cancel_reload] = context::WithCancel(context::Background());
  // Written by the loop thread and read only after the join, so it needs no lock.
  std::vector<Status> seen;
  std::thread loop([&, root = root, reload = reload] {
    for (;;) {
      auto r = q.Receive(root, reload, clock, 1min);
      seen.push_back(r.status);
      if (r.status == Status::kCancelled) return;
    }
  });
  ASSERT_TRUE(AwaitPass(clock, 1));
  clock.Advance(1min);  // timer
  // Waiting for the second pass matters: an offer made while the loop is still recording the
  // timeout would find no receiver and be dropped.
  ASSERT_TRUE(AwaitPass(clock, 2));
  EXPECT_TRUE(q.Offer(true));  // on demand
  ASSERT_TRUE(AwaitPass(clock, 3));
  cancel_reload();
  loop.join();
  EXPECT_EQ(seen, (std::vector<Status>{Status::kTimeout, Status::kReceived, Status::kCancelled}));
  // Three requests of 1 min show that each pass starts a full new interval, also after a signal
  // cut the second one short.
  EXPECT_EQ(clock.Requested(), (std::vector<std::chrono::nanoseconds>{1min, 1min, 1min}));
}

// Two receivers with very short timeouts compete for values from one sender, so hand-overs keep
// colliding with receivers that are giving up. A lost value would leave a count short or block
// Send; a doubled one would push the count above 300.
TEST(SignalQueueTest, EverySentValueIsReceivedExactlyOnceUnderContention) {
  SignalQueue q;
  auto [ctx, cancel] = context::WithCancel(context::Background());
  std::atomic<int> received{0};
  std::atomic<int> received_true{0};
  auto receive_all = [&, ctx = ctx] {
    for (;;) {
      // Short real timers make receivers come and go while values are in flight.
      auto r = q.Receive(ctx, SystemClock(), 50us);
      if (r.status == Status::kCancelled) return;
      if (r.status == Status::kReceived) {
        ++received;
        if (r.value) ++received_true;
      }
    }
  };
  std::thread a(receive_all);
  std::thread b(receive_all);
  constexpr int kSends = 300;
  int sent = 0;
  for (int i = 0; i < kSends; ++i) {
    // Send returns true only after a receiver has taken the value, so once the loop ends nothing
    // is in flight and the cancel below cannot lose any.
    if (q.Send(context::Background(), i % 2 == 0)) ++sent;
  }
  cancel();
  // A receiver may still be counting its last value when cancel is called; joining both makes the
  // totals final.
  a.join();
  b.join();
  EXPECT_EQ(sent, kSends);
  EXPECT_EQ(received.load(), kSends);
  // Even i sends true: 0, 2, ... 298 makes 150 of 300, so a value altered on the way would show
  // here even with the total right.
  EXPECT_EQ(received_true.load(), kSends / 2);
}

}  // namespace
}  // namespace hv::context
