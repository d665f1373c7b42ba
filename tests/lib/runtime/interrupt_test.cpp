/*
 * Checks that a receiver holds pending interrupts up to its capacity, and that a dispatch reaches
 * the receivers registered at that moment. The registry is shared by the whole process, so each
 * registry test removes what it added.
 */
#include "lib/runtime/signal/interrupt.h"

#include <gtest/gtest.h>

#include <thread>

namespace hv::runtime::signal {
namespace {

TEST(InterruptReceiverTest, CapacityBoundsPendingNotifications) {
  InterruptReceiver rx(1);
  rx.Deliver();
  rx.Deliver();  // dropped: full
  EXPECT_EQ(rx.Pending(), 1u);
  EXPECT_TRUE(rx.Wait(context::Background()));
  EXPECT_EQ(rx.Pending(), 0u);
  auto [ctx, cancel] = context::WithCancel(context::Background());
  cancel();
  // Nothing is pending and the context is already cancelled, so Wait returns false instead of
  // blocking.
  EXPECT_FALSE(rx.Wait(ctx));
}

TEST(InterruptRegistryTest, DispatchReachesEveryRegisteredReceiver) {
  auto a = std::make_shared<InterruptReceiver>(1);
  auto b = std::make_shared<InterruptReceiver>(1);
  // Serves as a baseline, because the shared registry may already hold other receivers.
  const std::size_t before = RegisteredCount();
  ASSERT_TRUE(Register(a).ok());
  ASSERT_TRUE(Register(b).ok());
  ASSERT_TRUE(Register(b).ok());  // twice: no second entry
  EXPECT_EQ(RegisteredCount(), before + 2);
  DispatchInterrupt();
  EXPECT_EQ(a->Pending(), 1u);
  EXPECT_EQ(b->Pending(), 1u);
  Unregister(a);
  DispatchInterrupt();
  EXPECT_TRUE(a->Wait(context::Background()));
  EXPECT_EQ(a->Pending(), 0u);  // unregistered: the second interrupt did not reach it
  Unregister(b);
  Unregister(b);  // unknown now: ignored
  EXPECT_EQ(RegisteredCount(), before);
}

TEST(InterruptRegistryTest, WaiterWakesOnDispatchFromAnotherThread) {
  auto rx = std::make_shared<InterruptReceiver>(1);
  ASSERT_TRUE(Register(rx).ok());
  bool got = false;
  std::thread waiter([&] { got = rx->Wait(context::Background()); });
  // May run before the waiter reaches Wait; the receiver's one slot keeps the notification, so
  // either order works.
  DispatchInterrupt();
  waiter.join();
  EXPECT_TRUE(got);
  Unregister(rx);
}

}  // namespace
}  // namespace hv::runtime::signal
