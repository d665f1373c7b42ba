// Reloads while the agent's output pipe accepts posts and never answers: every reload ends
// the old loop's waiting post, so no thread is left behind.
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

std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(StalledAgent, FiveReloadsLeaveTheThreadCountWhereItWas) {
  const std::string pipe = "\\\\.\\pipe\\hv-stalled-reload-" + std::to_string(::getpid());
  hv::testing::StalledAgent agent(pipe);

  broadcast::testing::Env env;
  env.b.Client = agent::NewClient(pipe);
  env.b.Cfg.BroadcastInterval = {{"relationsinfo", "1s"}};
  auto slots = std::make_shared<context::ReloadSlots>(env.reload, env.cancel_reload);
  std::shared_ptr<broadcast::Broadcast> shared(std::shared_ptr<broadcast::Broadcast>(), &env.b);
  context::FakeClock pause_clock;  // the 2 s pause, auto-advancing
  const config::LoadStoredConfigFunc saved = config::LoadStoredConfig;
  const config::Config same = env.b.Cfg;
  config::LoadStoredConfig = [same] { return Result<config::Config>(same); };

  env.b.Load(env.root, env.reload, "txn-start");
  ASSERT_TRUE(env.clock.WaitForSleepers(1));
  env.clock.Advance(1s);
  ASSERT_TRUE(agent.WaitForAccepted(1));  // the first post waits on the agent
  const std::size_t baseline = ThreadCount();

  for (std::size_t i = 1; i <= 5; ++i) {
    auto handler = NewReloadHandler(env.log, shared, env.root, env.cancel_root, slots, pause_clock);
    Result<protocol::Response> answer = handler->Handle(protocol::NewRequest());
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    ASSERT_TRUE(env.clock.WaitForSleepers(1));
    env.clock.Advance(1s);
    ASSERT_TRUE(agent.WaitForAccepted(i + 1));  // the new loop's post waits on the agent too
  }

  // The old loops' posts were ended by their reloads; their threads are gone. (Bounded wait:
  // a hang guard, the threads end as soon as they are told to.)
  const auto guard = std::chrono::steady_clock::now() + 20s;
  while ((ThreadCount() != baseline || env.loops->Running() != 1) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ThreadCount(), baseline);
  EXPECT_EQ(env.loops->Running(), 1u);
  EXPECT_TRUE(env.log->WaitFor("ERROR", "unableToBroadcast relationsinfo Broadcaster: error - context canceled", 5));

  config::LoadStoredConfig = saved;
}

}  // namespace
}  // namespace hv::handlers
