#include "tools/agent-sim/plugin_stop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

namespace hv::agentsim {
namespace {

using std::chrono::milliseconds;

// A plugin as StopPlugin sees it: whether it has ended, what was asked of it.
struct FakePlugin {
  std::atomic<bool> ended{false};
  std::atomic<int> requests{0};
  std::atomic<int> kills{0};
  bool ends_on_request = false;

  StopSteps Steps() {
    StopSteps steps;
    steps.request_shutdown = [this] {
      ++requests;
      if (ends_on_request) ended = true;
    };
    steps.ended = [this] { return ended.load(); };
    steps.kill = [this] {
      ++kills;
      ended = true;
    };
    return steps;
  }
};

milliseconds Slept(const context::FakeClock& clock) {
  milliseconds total{0};
  for (auto d : clock.Requested()) total += std::chrono::duration_cast<milliseconds>(d);
  return total;
}

TEST(StopPlugin, AsksFirstAndKillsOnlyAPluginStillRunningAfterTheGrace) {
  {
    // Deaf to the shutdown request: killed once the whole grace has passed, not before.
    context::FakeClock clock;
    FakePlugin plugin;
    EXPECT_EQ(StopPlugin(plugin.Steps(), clock, milliseconds(5000), milliseconds(100)), StopOutcome::kKilled);
    EXPECT_EQ(plugin.requests, 1);
    EXPECT_EQ(plugin.kills, 1);
    EXPECT_EQ(Slept(clock), milliseconds(5000));
  }
  {
    // A grace that is no multiple of the poll: the last wait is shortened, none is longer.
    context::FakeClock clock;
    FakePlugin plugin;
    EXPECT_EQ(StopPlugin(plugin.Steps(), clock, milliseconds(250), milliseconds(100)), StopOutcome::kKilled);
    EXPECT_EQ(Slept(clock), milliseconds(250));
  }
  {
    // Already over: nothing is sent, nothing killed, nothing waited for.
    context::FakeClock clock;
    FakePlugin plugin;
    plugin.ended = true;
    EXPECT_EQ(StopPlugin(plugin.Steps(), clock, milliseconds(5000)), StopOutcome::kAlreadyEnded);
    EXPECT_EQ(plugin.requests, 0);
    EXPECT_EQ(plugin.kills, 0);
    EXPECT_TRUE(clock.Requested().empty());
  }
}

TEST(StopPlugin, APluginThatEndsWithinTheGraceIsNotKilled) {
  // The plugin is found running at the first look (before the request) and at the next two,
  // and ended at the fourth: two polls were waited for.
  context::FakeClock clock;
  FakePlugin plugin;
  std::atomic<int> looks{0};
  StopSteps steps = plugin.Steps();
  steps.ended = [&looks] { return ++looks >= 4; };
  EXPECT_EQ(StopPlugin(steps, clock, milliseconds(5000), milliseconds(100)), StopOutcome::kEndedOnRequest);
  EXPECT_EQ(plugin.requests, 1);
  EXPECT_EQ(plugin.kills, 0);
  EXPECT_EQ(Slept(clock), milliseconds(200));
}

}  // namespace
}  // namespace hv::agentsim
