// The agent client against an agent that accepts a post and never answers: ending the
// post's context ends the post at once, and the answer time-out ends it otherwise.
#include "src/util/agent/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "lib/context/clock.h"
#include "lib/context/context.h"
#include "tests/support/pipe_agents.h"

namespace hv::agent {
namespace {

using namespace std::chrono_literals;

// The name joins the stem, the running test's name and the run's random seed, so tests that share
// a stem such as "hv-stalled" still serve different pipes. Call it only from inside a running
// test: current_test_info() is null elsewhere.
std::string PipeName(const char* stem) {
  return std::string("\\\\.\\pipe\\") + stem + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
}

TEST(AgentClient, EndingTheContextEndsAPostThatWaitsForTheAgent) {
  const std::string pipe = PipeName("hv-stalled");
  hv::testing::StalledAgent agent(pipe);
  std::shared_ptr<Client> client = NewClient(pipe);

  struct Case {
    const char* name;
    bool bound;  // through WithContext rather than SendRequestContext
  };
  // Both cases share one agent and one client, so the second also shows that the client still
  // works after a cancelled post.
  for (const Case c : {Case{"SendRequestContext", false}, Case{"WithContext", true}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = context::WithCancel(context::Background());
    // The agent keeps the connections it accepted, so its count never falls. Each case therefore
    // waits for one more than it found: with 1 left from the first case, the second waits for 2.
    const std::size_t before = agent.Accepted();
    // The init-capture gives the task its own ctx; before C++20 a lambda cannot capture a
    // structured binding by name.
    auto post = std::async(std::launch::async, [&, ctx = ctx] {
      if (c.bound) return WithContext(client, ctx)->Send("/agent/data", "{}\n", "/hyperv/relations");
      protocol::Request request = protocol::NewRequest();
      request.Body = protocol::NewBodyReader("{}\n");
      return client->SendRequestContext(ctx, "/agent/data", std::move(request), "/hyperv/relations");
    });
    ASSERT_TRUE(agent.WaitForAccepted(before + 1));
    // The post is connected and waits for an answer; it has not ended on its own.
    EXPECT_EQ(post.wait_for(50ms), std::future_status::timeout);
    cancel();
    // This guard is half the one-minute answer time-out, so a post that ignored the cancellation
    // and ended only at that time-out would fail here.
    ASSERT_EQ(post.wait_for(30s), std::future_status::ready) << "the post still waits after the cancellation";
    Result<protocol::Response> response = post.get();
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().Text(), "context canceled");
  }
}

TEST(AgentClient, AnEndedContextMakesNoConnection) {
  const std::string pipe = PipeName("hv-stalled");
  hv::testing::StalledAgent agent(pipe);
  auto [ctx, cancel] = context::WithCancel(context::Background());
  // Cancelling before the client is even bound leaves no moment in which a connection would be
  // legitimate.
  cancel();
  Result<protocol::Response> response = WithContext(NewClient(pipe), ctx)->Send("/agent/data", "x", "/b");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Text(), "context canceled");
  EXPECT_EQ(agent.Accepted(), 0u);
}

TEST(AgentClient, AnAgentThatNeverAnswersFailsThePostAtTheAnswerDeadline) {
  const std::string pipe = PipeName("hv-stalled");
  hv::testing::StalledAgent agent(pipe);
  // Time on this clock moves by Advance, so the one-minute deadline is reached without a real
  // minute passing.
  context::FakeClock clock(context::FakeClock::Mode::kManual);
  std::shared_ptr<Client> client = NewClientWith(pipe, clock);

  auto post = std::async(std::launch::async, [&] { return client->Send("/agent/data", "{}\n", "/hyperv/relations"); });
  ASSERT_TRUE(agent.WaitForAccepted(1));
  // Advancing before the post sleeps on the clock would start its deadline from the later time,
  // and the steps below would then fall short of it.
  ASSERT_TRUE(clock.WaitForSleepers(1));  // the answer deadline is running
  EXPECT_EQ(clock.Requested(), std::vector<std::chrono::nanoseconds>{kAnswerTimeout});
  // The two steps bracket the deadline: 59s must leave the post waiting, and the last 1s brings
  // the total to exactly 60s. The 50ms wait is real time, which gives a wrongly ended post a
  // chance to show itself.
  clock.Advance(kAnswerTimeout - 1s);
  EXPECT_EQ(post.wait_for(50ms), std::future_status::timeout) << "the post ended before its deadline";
  clock.Advance(1s);
  ASSERT_EQ(post.wait_for(30s), std::future_status::ready) << "the post still waits after its deadline";
  Result<protocol::Response> response = post.get();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Text(), "no answer from the agent within 1m0s");
  EXPECT_EQ(clock.Sleepers(), 0u);
}

TEST(AgentClient, APostAnsweredInTimeEndsItsDeadline) {
  const std::string pipe = PipeName("hv-held");
  hv::testing::HeldAgent agent(pipe);
  // Released up front because Send blocks this thread: a held answer would leave nobody to call
  // Answer() or move the clock.
  agent.Answer();
  context::FakeClock clock(context::FakeClock::Mode::kManual);
  std::shared_ptr<Client> client = NewClientWith(pipe, clock);
  for (int i = 0; i < 3; ++i) {
    Result<protocol::Response> response = client->Send("/agent/data", "{}\n", "/hyperv/relations");
    ASSERT_TRUE(response.ok()) << response.error().Text();
    EXPECT_EQ(response->Status, 200);
    // Checked after each post, so a deadline left behind is caught in the round that left it.
    EXPECT_EQ(clock.Sleepers(), 0u) << "the deadline of an answered post still waits";
  }
  EXPECT_EQ(agent.Bodies(), std::vector<std::string>(3, "{}\n"));
  // Three posts ask for three sleeps, which shows that each one did start a deadline and that the
  // zero above is not for want of one.
  EXPECT_EQ(clock.Requested().size(), 3u);
}

// The stop ends a post at once even though its answer deadline is far away.
TEST(AgentClient, EndingTheContextWinsOverTheAnswerDeadline) {
  const std::string pipe = PipeName("hv-stalled");
  hv::testing::StalledAgent agent(pipe);
  context::FakeClock clock(context::FakeClock::Mode::kManual);
  auto [ctx, cancel] = context::WithCancel(context::Background());
  auto post = std::async(std::launch::async, [&, ctx = ctx] {
    return WithContext(NewClientWith(pipe, clock), ctx)->Send("/agent/data", "{}\n", "/hyperv/relations");
  });
  ASSERT_TRUE(agent.WaitForAccepted(1));
  // With the deadline known to be pending and the clock never advanced, the cancellation is the
  // only thing that can end the post.
  ASSERT_TRUE(clock.WaitForSleepers(1));
  cancel();
  ASSERT_EQ(post.wait_for(30s), std::future_status::ready) << "the post still waits after the cancellation";
  Result<protocol::Response> response = post.get();
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Text(), "context canceled");
  // A cancelled post must take its pending deadline with it, just as an answered one does.
  EXPECT_EQ(clock.Sleepers(), 0u);
}

}  // namespace
}  // namespace hv::agent
