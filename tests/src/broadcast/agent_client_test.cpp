// The agent client against an agent that accepts a post and never answers: ending the
// post's context ends the post at once.
#include "src/util/agent/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "lib/context/context.h"
#include "tests/support/pipe_agents.h"

namespace hv::agent {
namespace {

using namespace std::chrono_literals;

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
  for (const Case c : {Case{"SendRequestContext", false}, Case{"WithContext", true}}) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = context::WithCancel(context::Background());
    const std::size_t before = agent.Accepted();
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
  cancel();
  Result<protocol::Response> response = WithContext(NewClient(pipe), ctx)->Send("/agent/data", "x", "/b");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Text(), "context canceled");
  EXPECT_EQ(agent.Accepted(), 0u);
}

}  // namespace
}  // namespace hv::agent
