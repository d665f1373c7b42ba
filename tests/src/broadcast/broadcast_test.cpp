/*
 * Runs real broadcast loops against fakes and a hand-driven clock, and judges them by what they
 * log, post and wait for. The usual path is to build an Env, start loops through Load, wait until
 * they sleep on the clock, then advance it, offer a signal or cancel a context. The loops run on
 * threads of their own, so a test has to wait for a sleeper, a post or a log line before it moves
 * time or reads a count. After JoinAll or Shutdown the log can be read directly.
 */
#include "src/broadcast/broadcast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "lib/exception/exception.h"
#include "tests/src/broadcast/env.h"

namespace hv::broadcast::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The interval is the duration as the loop prints it, not the configured text: a key set to "1m"
// is announced with "1m0s".
std::string StartLine(std::string_view key, std::string_view interval) {
  return Sprintf("started broadcast loop for %s Broadcaster with %s timeout", key, interval);
}

TEST(BroadcastLoad, OnlyInventoryConfiguredStartsOneLoopAndWarnsForTheOtherThree) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}});

  // Size and the warnings are read without waiting, so both must be settled by the time Load
  // returns.
  EXPECT_EQ(env.loops->Size(), 1u);
  EXPECT_THAT(env.log->messages("WARN"),
              ElementsAre("relationsinfoBroadcaster: undefined broadcast interval, broadcaster is disabled!",
                          "performanceinfoBroadcaster: undefined broadcast interval, broadcaster is disabled!",
                          "genericperformancecounterinfoBroadcaster: undefined broadcast interval, broadcaster is "
                          "disabled!"));
  // The start line may arrive after Load has returned, hence the wait. It also makes sure the
  // check below covers that line as well as the warnings.
  ASSERT_TRUE(env.log->WaitFor("INFO", StartLine("inventoryinfo", "1m0s")));
  for (const auto& line : env.log->records()) EXPECT_EQ(line.txn, "txn-1");
}

TEST(BroadcastLoad, EveryConfiguredKeyGetsItsOwnLoop) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "2m"}, {"performanceinfo", "30s"},
            {"genericperformancecounterinfo", "1h30m"}});

  EXPECT_EQ(env.loops->Size(), 4u);
  EXPECT_THAT(env.log->messages("WARN"), IsEmpty());
  // The printed form fills in the smaller units: 2m becomes 2m0s and 1h30m becomes 1h30m0s, while
  // 30s stays as it is.
  for (auto [key, text] : std::vector<std::pair<std::string, std::string>>{
           {"inventoryinfo", "1m0s"},
           {"relationsinfo", "2m0s"},
           {"performanceinfo", "30s"},
           {"genericperformancecounterinfo", "1h30m0s"}}) {
    EXPECT_TRUE(env.log->WaitFor("INFO", StartLine(key, text))) << key;
  }
  // Four sleepers mean that every loop has passed its start and set its timer. Without this wait
  // an empty post list could just mean that the loops had not run yet.
  ASSERT_TRUE(env.clock.WaitForSleepers(4));
  EXPECT_THAT(env.client->posts(), IsEmpty());  // nothing is posted at start
}

TEST(BroadcastLoad, KindWithoutServiceIsNotStarted) {
  Env env;
  // The interval for this key stays configured below, so the missing service alone keeps the loop
  // from starting, and the warning differs from the one for an undefined interval.
  env.b.Services.PerfInfo = nullptr;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}, {"performanceinfo", "1m"},
            {"genericperformancecounterinfo", "1m"}});

  EXPECT_EQ(env.loops->Size(), 3u);
  EXPECT_THAT(env.log->messages("WARN"),
              ElementsAre("performanceinfo Broadcaster: not available in this build, broadcaster is disabled!"));
}

// Text that does not parse as a duration falls back to ten minutes instead of disabling the loop:
// "90" has no unit, "1d" uses an unknown one, and "1h-5m" has a sign in the middle.
TEST(BroadcastLoop, IntervalTextAndItsTimer) {
  struct Case {
    std::string text;
    std::string shown;
    std::chrono::nanoseconds timer;
  };
  const std::vector<Case> cases = {
      {"15m", "15m0s", 15min},   {"1h30m", "1h30m0s", 90min}, {"45s", "45s", 45s},
      {"abc", "10m0s", 10min},   {"90", "10m0s", 10min},      {"", "10m0s", 10min},
      {"1d", "10m0s", 10min},    {"1h-5m", "10m0s", 10min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh Env for each case keeps the list of requested timers down to the single one under
    // test.
    Env env;
    env.Load({{"inventoryinfo", c.text}});
    EXPECT_TRUE(env.log->WaitFor("INFO", StartLine("inventoryinfo", c.shown)));
    ASSERT_TRUE(env.clock.WaitForSleepers(1));
    // The log line shows only the printed interval; this checks the duration the loop really asked
    // the clock for.
    EXPECT_THAT(env.clock.Requested(), ElementsAre(c.timer));
  }
}

TEST(BroadcastLoop, FirstPostComesOneFullIntervalAfterStart) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}});
  // The loop must have set its timer before the clock moves. If the advance came first, the minute
  // would be counted from the later time and the post would not come.
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  EXPECT_THAT(env.client->posts(), IsEmpty());
  EXPECT_THAT(env.clock.Requested(), ElementsAre(1min));

  env.clock.Advance(1min);
  ASSERT_TRUE(env.client->WaitForPosts(1));
  // The client records a post before the loop has dealt with the answer, so the success line needs
  // its own wait.
  ASSERT_TRUE(env.log->WaitFor("DEBUG", "inventoryinfo Broadcaster: message broadcast successful"));
  const auto posts = env.client->posts();
  EXPECT_EQ(posts[0].at, env.start + 1min);
  EXPECT_EQ(posts[0].path, "/agent/data");
  EXPECT_EQ(posts[0].broker_path, "/hyperv/inventory");
  EXPECT_EQ(posts[0].body, PostedBody(env.inventory->report));

  // The next pass starts a new full-length timer.
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  // Requested keeps waits that are already over, so the second entry is the timer set after the
  // first pass.
  EXPECT_THAT(env.clock.Requested(), ElementsAre(1min, 1min));
  env.clock.Advance(1min);
  ASSERT_TRUE(env.client->WaitForPosts(2));
  EXPECT_EQ(env.client->posts()[1].at, env.start + 2min);
}

TEST(BroadcastLoop, OnDemandSignalPostsAtOnceAndRestartsTheTimer) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(1));

  env.clock.Advance(30s);
  ASSERT_TRUE(env.Signal("inventoryinfo").Offer(true));  // the loop is waiting for it
  ASSERT_TRUE(env.client->WaitForPosts(1));
  ASSERT_TRUE(env.log->WaitFor("DEBUG", "inventoryinfo Broadcaster: On demand message broadcast successful"));
  // A signalled pass has its own success line, and the zero count below shows that it does not log
  // the timed one as well.
  EXPECT_EQ(env.log->Count("INFO", "inventoryinfo Received on demand broadcast signal"), 1u);
  EXPECT_EQ(env.log->Count("DEBUG", "inventoryinfo Broadcaster: message broadcast successful"), 0u);
  EXPECT_EQ(env.client->posts()[0].at, env.start + 30s);

  // A fresh full interval from the signal: nothing at start+1m, the timed post at start+1m30s.
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  // The second minute was requested at start+30s, which makes it due at start+90s.
  EXPECT_THAT(env.clock.Requested(), ElementsAre(1min, 1min));
  // The first step reaches start+60s, where the original timer would have fired, and the second
  // reaches start+90s. A post left over from the old timer would carry the earlier time and fail
  // the check on the second post.
  env.clock.Advance(30s);
  env.clock.Advance(30s);
  ASSERT_TRUE(env.client->WaitForPosts(2));
  EXPECT_EQ(env.client->posts()[1].at, env.start + 90s);
  EXPECT_TRUE(env.log->WaitFor("DEBUG", "inventoryinfo Broadcaster: message broadcast successful"));
}

TEST(BroadcastLoop, SignalsReachOnlyTheirOwnKind) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(2));
  ASSERT_TRUE(env.Signal("relationsinfo").Offer(false));  // the value carried does not matter
  ASSERT_TRUE(env.client->WaitForPosts(1));
  ASSERT_TRUE(env.log->WaitFor("DEBUG", "relationsinfo Broadcaster: On demand message broadcast successful"));
  EXPECT_EQ(env.client->posts()[0].broker_path, "/hyperv/relations");
  // The inventory service was not even called, so the signal did not wake the other loop.
  EXPECT_EQ(env.inventory->calls.load(), 0);
  // Nobody waits on a queue while its loop broadcasts; with no loop at all, nobody ever does.
  EXPECT_FALSE(env.Signal("performanceinfo").Offer(true));
}

TEST(BroadcastLoop, KeyMissingFromTheSignalTableStillRunsOnItsTimer) {
  Env env;
  // The entry has to go before Load, which hands the loops their queues. A loop without a queue
  // must still wait on its timer and its contexts.
  env.b.OnDemandBroadcast.erase("inventoryinfo");
  env.Load({{"inventoryinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  env.clock.Advance(1min);
  ASSERT_TRUE(env.client->WaitForPosts(1));
}

TEST(BroadcastLoop, AgentAnswering500IsLoggedAndTheLoopGoesOn) {
  Env env;
  env.client->status = 500;
  env.Load({{"inventoryinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(1));

  const std::string line = "unableToBroadcast inventoryinfo Broadcaster: error - unable send data, response code 500";
  env.clock.Advance(1min);
  ASSERT_TRUE(env.log->WaitFor("ERROR", line));
  // The loop is asleep again after the error, so it is safe to change the status below without
  // racing a post in flight.
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  EXPECT_THAT(env.clock.Requested(), ElementsAre(1min, 1min));  // no retry before the next interval

  env.client->status = 200;
  env.clock.Advance(1min);
  // The post answered with 500 counts as the first one, so the second is the one sent after the
  // status changed.
  ASSERT_TRUE(env.client->WaitForPosts(2));
  ASSERT_TRUE(env.log->WaitFor("DEBUG", "inventoryinfo Broadcaster: message broadcast successful"));
  EXPECT_EQ(env.log->Count("ERROR", line), 1u);
  EXPECT_EQ(env.loops->Running(), 1u);
}

TEST(BroadcastLoop, ServiceFailuresAndFaultsAreLoggedAndTheLoopGoesOn) {
  // Throws where a service would normally return an error result. The loop has to catch this
  // itself, because an exception that leaves a thread's function ends the whole process.
  class Throwing final : public inventory::Inventory {
   public:
    Result<model::inventory::Inventory> Fetch() override { throw std::runtime_error("index out of range"); }
  };
  Env env;
  env.b.Services.InventoryInfo = std::make_shared<Throwing>();
  env.relations->Fail("Invalid namespace");
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(2));

  // One advance wakes both loops; one meets the exception and the other an ordinary error result.
  env.clock.Advance(1min);
  EXPECT_TRUE(env.log->WaitFor(
      "ERROR",
      "unableToBroadcast inventoryinfo Broadcaster: error - panic occurred while broadcasting, error index out of range"));
  EXPECT_TRUE(env.log->WaitFor("ERROR",
                               "unableToBroadcast relationsinfo Broadcaster: error - failed to get relations "
                               "information; error Invalid namespace"));
  // Both loops are back at their timers, so neither kind of failure ended its loop.
  ASSERT_TRUE(env.clock.WaitForSleepers(2));
  EXPECT_EQ(env.loops->Running(), 2u);
  EXPECT_THAT(env.client->posts(), IsEmpty());
}

TEST(BroadcastLoop, ACounterFileExceptionIsLoggedInItsDetailedForm) {
  Env env;
  env.counters->config_failure =
      exception::New("JSONFileNotFound", Error("open /opt/plugin/hyperv_perf_counter_cfg.json: no such file"));
  env.Load({{"genericperformancecounterinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  env.clock.Advance(1min);

  // The wrap keeps what %v of the exception prints: its code, its first frame, the cause.
  const std::string detailed = Sprintf("%v", *env.counters->config_failure.As<exception::Exception>());
  // The expected text is formatted from the same exception object, so the file and line in its
  // frame match without being written down here.
  const std::string line = "unableToBroadcast genericperformancecounterinfo Broadcaster: error - failed to "
                           "load/read performance counter config; error " + detailed;
  ASSERT_TRUE(env.log->WaitFor("ERROR", line)) << ::testing::PrintToString(env.log->messages("ERROR"));
  // The comparison above would also hold if the formatter printed too little, since both sides use
  // it. The pattern therefore fixes the layout: the code, two indented lines of which the second
  // ends in a line number, then the cause and a final newline.
  EXPECT_TRUE(std::regex_match(line, std::regex(R"([^\n]+; error JSONFileNotFound\n\t\t[^\n]+\n\t[^\n]*:\d+\n)"
                                                 R"(open /opt/plugin/hyperv_perf_counter_cfg\.json: no such file\n)")))
      << line;
}

TEST(BroadcastLoop, ReloadEndsEveryLoopWithItsReloadLine) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}, {"performanceinfo", "1m"},
            {"genericperformancecounterinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(4));

  env.cancel_reload();
  // JoinAll returns once the loop threads have ended, so the lines below can be counted without
  // waiting.
  env.loops->JoinAll();
  EXPECT_EQ(env.loops->Size(), 0u);
  for (const ReportKind& kind : kReports) {
    const std::string_view key = kind.key;
    // Reload and cancel have separate closing lines, and a loop must log just the one that fits
    // the context that ended.
    EXPECT_EQ(env.log->Count("INFO", Sprintf("%s Broadcaster: reload signal received", key)), 1u) << key;
    EXPECT_EQ(env.log->Count("INFO", Sprintf("%s Broadcaster: cancel signal received", key)), 0u) << key;
  }
  EXPECT_THAT(env.client->posts(), IsEmpty());
}

TEST(BroadcastLoop, AReloadDuringEveryLoopsCollectionStillPostsThatPass) {
  Env env;
  const std::vector<Answer*> services = {env.inventory.get(), env.relations.get(), env.performance.get(),
                                         env.counters.get()};
  // Hold blocks each service inside its call until Release, which gives the test a fixed point in
  // the middle of a pass.
  for (Answer* service : services) service->Hold();
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}, {"performanceinfo", "1m"},
            {"genericperformancecounterinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(4));
  env.clock.Advance(1min);
  // The reload must come after this. A loop still waiting on its timer would end there and post
  // nothing.
  for (Answer* service : services) ASSERT_TRUE(service->WaitUntilHeld());  // every loop is collecting

  env.cancel_reload();
  for (Answer* service : services) service->Release();
  // A reload ends only the wait between passes; a pass already under way still collects, posts and
  // logs its success.
  ASSERT_TRUE(env.client->WaitForPosts(4));
  env.loops->JoinAll();  // each loop ends at its next wait
  EXPECT_EQ(env.client->posts().size(), 4u);
  EXPECT_THAT(env.log->messages("ERROR"), IsEmpty());
  for (const ReportKind& kind : kReports) {
    const std::string_view key = kind.key;
    EXPECT_EQ(env.log->Count("DEBUG", Sprintf("%s Broadcaster: message broadcast successful", key)), 1u) << key;
    EXPECT_EQ(env.log->Count("INFO", Sprintf("%s Broadcaster: reload signal received", key)), 1u) << key;
  }
  EXPECT_THAT(env.clock.Requested(), ElementsAre(1min, 1min, 1min, 1min));  // no wait after the pass
}

TEST(BroadcastLoop, RootCancelEndsEveryLoopWithItsCancelLineAndAllThreadsJoin) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}, {"performanceinfo", "1m"},
            {"genericperformancecounterinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(4));

  // Root ends while the reload context is still live, so the loops must tell the two apart by
  // which one is done.
  env.cancel_root();
  env.loops->JoinAll();
  EXPECT_EQ(env.loops->Size(), 0u);
  EXPECT_EQ(env.loops->Running(), 0u);
  for (const ReportKind& kind : kReports) {
    const std::string_view key = kind.key;
    EXPECT_EQ(env.log->Count("INFO", Sprintf("%s Broadcaster: cancel signal received", key)), 1u) << key;
    EXPECT_EQ(env.log->Count("INFO", Sprintf("%s Broadcaster: reload signal received", key)), 0u) << key;
  }
}

TEST(BroadcastLoop, RegistryShutdownEndsTheLoopsAndRefusesNewOnes) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(2));

  // The test cancels no context itself: Shutdown makes the loops stop with their cancel line and
  // has joined them when it returns.
  env.loops->Shutdown();
  EXPECT_EQ(env.loops->Size(), 0u);
  EXPECT_EQ(env.log->Count("INFO", "inventoryinfo Broadcaster: cancel signal received"), 1u);
  EXPECT_EQ(env.log->Count("INFO", "relationsinfo Broadcaster: cancel signal received"), 1u);

  // Root and reload are both still live, so the refusal comes from the registry. It shows up as an
  // error line, not as a failure of Load.
  env.Load({{"inventoryinfo", "1m"}});
  EXPECT_EQ(env.loops->Size(), 0u);
  EXPECT_EQ(env.log->Count("ERROR",
                           "unableToBroadcast inventoryinfo Broadcaster: error - broadcast loops are shut down"),
            1u);
}

TEST(BroadcastLoop, FinishedLoopsAreJoinedByTheNextLoad) {
  Env env;
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(2));
  env.cancel_reload();
  ASSERT_TRUE(env.log->WaitFor("INFO", "inventoryinfo Broadcaster: reload signal received"));
  ASSERT_TRUE(env.log->WaitFor("INFO", "relationsinfo Broadcaster: reload signal received"));
  while (env.loops->Running() != 0) std::this_thread::yield();  // their threads are ending

  // A cancelled context stays cancelled, so the next load needs a new one; with the old one its
  // loop would end at its first wait.
  std::tie(env.reload, env.cancel_reload) = context::WithCancel(context::Background());
  env.Load({{"inventoryinfo", "1m"}}, "txn-2");
  EXPECT_EQ(env.loops->Size(), 1u);  // the two ended loops were joined, one new loop runs
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
}

// With no interval the loop goes from pass to pass without asking the clock for a timer. It must
// still look at its contexts in between, or JoinAll would not return.
TEST(BroadcastLoop, ZeroIntervalBroadcastsAgainRightAway) {
  Env env;
  env.Load({{"inventoryinfo", "0s"}});
  ASSERT_TRUE(env.client->WaitForPosts(3));  // no clock advance needed
  env.cancel_root();
  env.loops->JoinAll();
  EXPECT_TRUE(env.log->WaitFor("INFO", StartLine("inventoryinfo", "0s")));
  EXPECT_EQ(env.log->Count("INFO", "inventoryinfo Broadcaster: cancel signal received"), 1u);
  EXPECT_THAT(env.clock.Requested(), IsEmpty());  // no timer to wait on
  // The loop keeps posting until it notices the cancel, so the exact number depends on thread
  // timing and only the lower bound is fixed.
  EXPECT_GE(env.log->Count("DEBUG", "inventoryinfo Broadcaster: message broadcast successful"), 3u);
}

}  // namespace
}  // namespace hv::broadcast::testing
