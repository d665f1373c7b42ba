// Reloads and stops while the loops' posts wait on the agent's output pipe: a reload lets
// the post in progress finish (answered, or given up at the answer time-out), a stop ends it
// at once, and no loop thread is left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "lib/context/reload_slots.h"
#include "src/handlers/reload.h"
#include "src/util/agent/client.h"
#include "tests/src/broadcast/env.h"
#include "tests/support/pipe_agents.h"

namespace hv::handlers {
namespace {

using namespace std::chrono_literals;
using ::testing::IsEmpty;

std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

std::string PipeName(const char* stem) {
  return std::string("\\\\.\\pipe\\") + stem + "-" + std::to_string(::getpid()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(StalledAgent, FiveReloadsLeaveNoLoopBehindOnceTheAnswerDeadlinePassed) {
  const std::string pipe = PipeName("hv-stalled-reload");
  hv::testing::StalledAgent agent(pipe);

  broadcast::testing::Env env;
  env.b.Client = agent::NewClientWith(pipe, env.clock);
  env.b.Cfg.BroadcastInterval = {{"relationsinfo", "1s"}};
  auto slots = std::make_shared<context::ReloadSlots>(env.reload, env.cancel_reload);
  std::shared_ptr<broadcast::Broadcast> shared(std::shared_ptr<broadcast::Broadcast>(), &env.b);
  context::FakeClock pause_clock;  // the 2 s pause, auto-advancing
  const config::LoadStoredConfigFunc saved = config::LoadStoredConfig;
  const config::Config same = env.b.Cfg;
  config::LoadStoredConfig = [same] { return Result<config::Config>(same); };

  env.b.Load(env.root, env.reload, "txn-start");
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  env.clock.Advance(1s);  // post 1 at start+1s
  ASSERT_TRUE(agent.WaitForAccepted(1));
  ASSERT_TRUE(env.clock.WaitForSleepers(1));  // its answer deadline
  const std::size_t baseline = ThreadCount();  // one loop in a post, with its deadline

  for (std::size_t i = 1; i <= 5; ++i) {
    auto handler = NewReloadHandler(env.log, shared, env.root, env.cancel_root, slots, pause_clock);
    Result<protocol::Response> answer = handler->Handle(protocol::NewRequest());
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    // The i posts still wait for their deadlines; the new loop waits for its interval.
    ASSERT_TRUE(env.clock.WaitForSleepers(i + 1));
    env.clock.Advance(1s);  // post i+1 at start+(i+1)s
    ASSERT_TRUE(agent.WaitForAccepted(i + 1));
  }
  ASSERT_TRUE(env.clock.WaitForSleepers(6));
  // A reload does not end a post: the old loops are still in theirs.
  EXPECT_EQ(env.loops->Running(), 6u);
  EXPECT_THAT(env.log->messages("ERROR"), IsEmpty());

  // start+65s: the deadlines of posts 1-5 have passed, that of post 6 (the new loop's) not.
  env.clock.Advance(59s);
  const std::string timed_out = "unableToBroadcast relationsinfo Broadcaster: error - no answer from the agent within 1m0s";
  ASSERT_TRUE(env.log->WaitFor("ERROR", timed_out, 5));
  ASSERT_TRUE(env.log->WaitFor("INFO", "relationsinfo Broadcaster: reload signal received", 5));
  // The old threads end right after their reload lines. (Bounded wait: a hang guard.)
  const auto guard = std::chrono::steady_clock::now() + 20s;
  while ((ThreadCount() != baseline || env.loops->Running() != 1) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ThreadCount(), baseline);
  EXPECT_EQ(env.loops->Running(), 1u);
  EXPECT_EQ(env.log->messages("ERROR").size(), 5u);  // post 6 still waits
  EXPECT_EQ(env.log->Count("ERROR", "unableToBroadcast relationsinfo Broadcaster: error - context canceled"), 0u);

  config::LoadStoredConfig = saved;
}

TEST(StalledAgent, AReloadWhileEveryLoopPostsDeliversEveryPost) {
  const std::string pipe = PipeName("hv-held-reload");
  hv::testing::HeldAgent agent(pipe);

  broadcast::testing::Env env;
  env.b.Client = agent::NewClientWith(pipe, env.clock);
  env.Load({{"inventoryinfo", "1m"}, {"relationsinfo", "1m"}, {"performanceinfo", "1m"},
            {"genericperformancecounterinfo", "1m"}});
  ASSERT_TRUE(env.clock.WaitForSleepers(4));
  env.clock.Advance(1min);
  ASSERT_TRUE(agent.WaitForPosts(4));  // every loop's post was read; the answers are held

  env.cancel_reload();
  agent.Answer();
  for (const broadcast::ReportKind& kind : broadcast::kReports) {
    const std::string_view key = kind.key;
    EXPECT_TRUE(env.log->WaitFor("INFO", Sprintf("%s Broadcaster: reload signal received", key))) << key;
  }
  env.loops->JoinAll();
  EXPECT_EQ(agent.Answered(), 4u);
  EXPECT_THAT(env.log->messages("ERROR"), IsEmpty());
  for (const broadcast::ReportKind& kind : broadcast::kReports) {
    const std::string_view key = kind.key;
    EXPECT_EQ(env.log->Count("DEBUG", Sprintf("%s Broadcaster: message broadcast successful", key)), 1u) << key;
  }
}

TEST(StalledAgent, AStopEndsAPostWaitingOnTheAgentAtOnce) {
  for (const bool registry : {false, true}) {
    SCOPED_TRACE(registry ? "registry stop" : "root context");
    const std::string pipe = PipeName(registry ? "hv-stalled-shutdown" : "hv-stalled-stop");
    hv::testing::StalledAgent agent(pipe);
    broadcast::testing::Env env;
    env.b.Client = agent::NewClientWith(pipe, env.clock);
    env.Load({{"inventoryinfo", "1m"}});
    ASSERT_TRUE(env.clock.WaitForSleepers(1));
    env.clock.Advance(1min);
    ASSERT_TRUE(agent.WaitForAccepted(1));
    ASSERT_TRUE(env.clock.WaitForSleepers(1));  // the post waits; its deadline is a minute away

    if (registry) {
      env.loops->Shutdown();  // ends the post and joins the loop
    } else {
      env.cancel_root();
      ASSERT_TRUE(env.log->WaitFor("INFO", "inventoryinfo Broadcaster: cancel signal received"));
      env.loops->JoinAll();
    }
    EXPECT_EQ(env.loops->Running(), 0u);
    EXPECT_EQ(env.clock.Sleepers(), 0u);
    EXPECT_EQ(env.log->messages("ERROR"),
              std::vector<std::string>{"unableToBroadcast inventoryinfo Broadcaster: error - context canceled"});
    EXPECT_EQ(env.log->Count("INFO", "inventoryinfo Broadcaster: cancel signal received"), 1u);
  }
}

}  // namespace
}  // namespace hv::handlers
