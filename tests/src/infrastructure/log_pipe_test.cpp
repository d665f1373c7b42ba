// The plugin's logger on the agent's log pipe, with an agent that stops reading and then
// resumes: logging never waits for the agent, records that do not fit are dropped and
// counted, and one record says how many once the pipe drains.
#include "src/infrastructure/logger.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <string>

#include "lib/util/fatal.h"
#include "tests/support/pipe_agents.h"

namespace hv::infrastructure {
namespace {

using namespace std::chrono_literals;

// The numbers of the "record <n>" lines of burst, in arrival order.
std::vector<int> RecordNumbers(const std::string& text, const std::string& burst) {
  std::vector<int> numbers;
  const std::regex line(burst + " record ([0-9]+)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    numbers.push_back(std::stoi((*it)[1].str()));
  }
  return numbers;
}

// GetLogger registers the process's one logger: this program holds this one test.
TEST(LogPipe, AnAgentThatStopsReadingNeverBlocksLoggingAndLearnsWhatWasDropped) {
  const std::string pipe =
      "\\\\.\\pipe\\hv-logpipe-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  hv::testing::LogPipeReader agent(pipe);
  config::Config cfg;
  cfg.LogPipe = pipe;
  cfg.ConnectionTimeout = 10;
  cfg.LogLevel = "debug";
  auto [ctx, cancel] = context::WithCancel(context::Background());
  auto log = GetLogger(ctx, cfg);
  ASSERT_TRUE(log.ok()) << log.error().Text();

  // While the agent reads, bursts far larger than the queue arrive whole.
  constexpr int kBurst = 3000;
  for (int b = 0; b < 3; ++b) {
    const std::string burst = "reading" + std::to_string(b);
    for (int i = 0; i < kBurst; ++i) (*log)->Debug("", "%s record %d", burst, i);
    ASSERT_TRUE(agent.WaitFor(burst + " record " + std::to_string(kBurst - 1) + "\n"));
    EXPECT_EQ(RecordNumbers(agent.Text(), burst).size(), static_cast<std::size_t>(kBurst));
  }
  EXPECT_EQ(agent.Text().find("were dropped"), std::string::npos);

  // The agent stops reading: many times what the pipe and the queue hold is logged, and
  // every call returns.
  agent.Pause();
  constexpr int kFlood = 40000;
  auto flood = std::async(std::launch::async, [&] {
    for (int i = 0; i < kFlood; ++i) (*log)->Debug("", "paused record %d", i);
  });
  const bool returned = flood.wait_for(60s) == std::future_status::ready;  // hang guard
  agent.Resume();
  ASSERT_TRUE(returned) << "a log call waited for the agent";

  // Resumed: what was queued arrives in order, then one WARN record with the dropped count.
  const std::regex notice("WARN   log pipe was not read: ([0-9]+) log records were dropped\n");
  ASSERT_TRUE(agent.WaitFor("log records were dropped\n"));
  const std::string text = agent.Text();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, notice)) << text.substr(text.size() - 500);
  const long dropped = std::stol(m[1].str());
  const std::vector<int> delivered = RecordNumbers(text, "paused");
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(static_cast<long>(delivered.size()) + dropped, kFlood);
  for (std::size_t i = 0; i < delivered.size(); ++i) ASSERT_EQ(delivered[i], static_cast<int>(i));
  EXPECT_EQ(text.find("paused record", m.position(0)), std::string::npos) << "the notice comes after the kept records";

  // And the pipe takes records again.
  (*log)->Info("", "after the gap");
  EXPECT_TRUE(agent.WaitFor("INFO   after the gap\n"));

  // The stop: the context ends, then the exit path's flushes run as the process would run
  // them: what was queued is written, the pipe is closed and the writer thread joined (a
  // thread left unjoined shows under ThreadSanitizer).
  (*log)->Info("", "the last record");
  cancel();
  RunExitFlushes(std::chrono::steady_clock::now() + kExitFlushLimit);
  EXPECT_TRUE(agent.WaitEnded(10s)) << "the log pipe was never closed";
  EXPECT_TRUE(agent.WaitFor("INFO   the last record\n", 10s));
}

}  // namespace
}  // namespace hv::infrastructure
