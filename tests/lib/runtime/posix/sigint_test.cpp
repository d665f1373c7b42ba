#include "lib/runtime/signal/interrupt.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace hv::runtime::signal {
namespace {

TEST(SigintTest, RealSigintIsDeliveredToReceivers) {
  auto rx = std::make_shared<InterruptReceiver>(1);
  ASSERT_TRUE(Register(rx).ok());
  ASSERT_EQ(::raise(SIGINT), 0);  // handled: the process keeps running
  EXPECT_TRUE(rx->Wait(context::Background()));
  Unregister(rx);
  // After the last unregistration the default action is back.
  struct sigaction current {};
  ASSERT_EQ(::sigaction(SIGINT, nullptr, &current), 0);
  EXPECT_EQ(current.sa_handler, SIG_DFL);
}

TEST(SigintTest, ReinstallAfterUnregisterStillWorks) {
  for (int round = 0; round < 3; ++round) {
    auto rx = std::make_shared<InterruptReceiver>(1);
    ASSERT_TRUE(Register(rx).ok());
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(rx->Wait(context::Background()));
    Unregister(rx);
  }
}

}  // namespace
}  // namespace hv::runtime::signal
