// The plugin ends when its request server ends, whatever its other threads are doing: a
// broadcaster whose post waits on an agent that never answers, a broadcaster inside a slow
// WMI query, a log pipe the agent has stopped reading. Seen from outside: the process ends
// with status 1 after the shutdown request or an interrupt.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "lib/namedpipes/namedpipes.h"
#include "lib/process/process.h"
#include "tests/support/pipe_agents.h"
#include "tests/support/programs.h"

namespace hv::testing {
namespace {

using namespace std::chrono_literals;

// Far beyond the time the plugin takes to end; a hang guard only.
constexpr auto kHangGuard = 20s;

std::string Config(const std::string& interval) {
  nlohmann::json cfg = {
      {"PluginPath",
       {{"processes", "/hyperv/processes"}, {"versionInfo", "/hyperv/version"}, {"shutdown", "/hyperv/shutdown"},
        {"reloadConfig", "/hyperv/reload"}, {"peformance", "/hyperv/performance"}, {"inventory", "/hyperv/inventory"},
        {"relationsInfo", "/hyperv/relations"}, {"performanceCounter", "/hyperv/performancecounter"},
        {"action", "/hyperv/action"}, {"hostsInfo", "/hyperv/hosts"}, {"failoverInfo", "/hyperv/failover"}}},
      {"AgentPath", {{"data", "/agent/data"}}},
      {"brokerDataPath",
       {{"hyperv", "/hyperv"}, {"errorsPath", "/hyperv/errors"}, {"performanceBrokerPath", "/hyperv/performance"},
        {"inventoryBrokerPath", "/hyperv/inventory"}, {"relationsBrokerPath", "/hyperv/relations"},
        {"performanceCounterBrokerPath", "/hyperv/performancecounter"}, {"action", "/hyperv/action"}}},
      {"broadcastInterval", {{"relationsinfo", interval}}},
      {"logLevel", "debug"},
      {"maxLogFileSizeInMB", 10},
      {"oldLogFileToKeep", 3},
      {"repository", "hyperv-plugin"},
      {"serviceName", "hyperv-plugin"},
      {"serviceVersion", "1.0.610"},
      {"connectionTimeout", 10},
      {"retries", 3},
      {"namespace", "root\\virtualization\\v2"},
      {"enableSecDescOnNamedPipe", false}};
  return cfg.dump();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// One request on the input pipe (the connection is retried until the plugin serves); the
// whole answer, or nullopt.
std::optional<std::string> Ask(const std::string& pipe, const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + kHangGuard;
  for (;;) {
    auto conn = namedpipes::GetPipeClient()->DialPipe(pipe, 1s);
    if (conn.ok()) {
      // A plugin that hangs fails the read instead of hanging the test.
      (void)(*conn)->SetDeadline(std::chrono::steady_clock::now() + kHangGuard);
      if (!(*conn)->Write("GET " + path + " HTTP/1.1\r\nContent-Length: 0\r\n\r\n").ok()) return std::nullopt;
      std::string answer;
      char buf[4096];
      for (;;) {
        auto n = (*conn)->Read(buf);
        if (!n.ok() || *n == 0) break;
        answer.append(buf, *n);
      }
      return answer;
    }
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// A plugin started on the simulated host with its three pipes, an output pipe that accepts
// posts and never answers, and a log pipe reader.
class RunningPlugin {
 public:
  RunningPlugin(const char* name, const std::string& interval, std::optional<int> query_latency_ms) {
    const std::string stem = std::string("hv-stop-") + name + "-" + std::to_string(::getpid());
    dir_ = std::filesystem::temp_directory_path() / stem;
    std::filesystem::create_directories(dir_);
    in_ = "\\\\.\\pipe\\" + stem + "-in";
    const std::string out = "\\\\.\\pipe\\" + stem + "-out";
    const std::string log = "\\\\.\\pipe\\" + stem + "-log";
    output_ = std::make_unique<StalledAgent>(out);
    log_ = std::make_unique<LogPipeReader>(log);
    WriteFile(dir_ / "config.json", Config(interval));

    process::SpawnOptions options;
    options.capture_output = true;
    options.env.emplace_back("PATH", BuildDir() + "/standin:" + std::string(std::getenv("PATH")));
    options.env.emplace_back("HYPERV_SIM_STATE", (dir_ / "vm-state.json").string());
    if (query_latency_ms) {
      std::ifstream in(std::string(HV_SOURCE_DIR) + "/tests/fixtures/sim_small.json");
      nlohmann::json host = nlohmann::json::parse(in, nullptr, true, /*ignore_comments=*/true);
      host["queryLatencyMs"] = *query_latency_ms;
      WriteFile(dir_ / "slow-host.json", host.dump());
      options.env.emplace_back("HYPERV_SIM_HOST", (dir_ / "slow-host.json").string());
    }
    auto child = process::Spawn(ProgramPath("hyperv-plugin"),
                                {(dir_ / "config.json").string(), (dir_ / "plugin.log").string(), in_, out, log},
                                options);
    if (!child.ok()) {
      ADD_FAILURE() << child.error().Text();
      return;
    }
    child_ = std::move(child).value();
    waited_ = std::async(std::launch::async, [this] { return child_->Wait(); });
  }
  ~RunningPlugin() {
    if (child_ && waited_.valid() && waited_.wait_for(0s) != std::future_status::ready) (void)child_->Kill();
    if (waited_.valid()) waited_.wait();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The exit status, or nullopt when the plugin had not ended within the hang guard (it is
  // then killed).
  std::optional<int> Ended() {
    if (!child_) return std::nullopt;
    if (waited_.wait_for(kHangGuard) != std::future_status::ready) {
      (void)child_->Kill();
      return std::nullopt;
    }
    Result<int> status = waited_.get();
    if (!status.ok()) return std::nullopt;
    return *status;
  }

  std::string Stderr() const { return child_ ? child_->Stderr() : std::string(); }
  const std::string& in() const { return in_; }
  long pid() const { return child_ ? child_->Pid() : 0; }
  StalledAgent& output() { return *output_; }
  LogPipeReader& log() { return *log_; }

 private:
  std::filesystem::path dir_;
  std::string in_;
  std::unique_ptr<StalledAgent> output_;
  std::unique_ptr<LogPipeReader> log_;
  std::unique_ptr<process::Child> child_;
  std::future<Result<int>> waited_;
};

enum class Stall { kAgentNeverAnswers, kSlowHost };
enum class How { kShutdown, kInterrupt };
struct StopCase {
  const char* name;
  Stall stall;
  How how;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopWhileBusy : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopWhileBusy, EndsTheProcessWithStatusOne) {
  const StopCase& c = GetParam();
  // Slow host: every WQL query takes 30 s, so the relations loop is inside one when the
  // plugin is told to stop.
  RunningPlugin plugin(c.name, "1s", c.stall == Stall::kSlowHost ? std::optional<int>(30'000) : std::nullopt);
  ASSERT_TRUE(Ask(plugin.in(), "/hyperv/version").has_value()) << plugin.Stderr();
  if (c.stall == Stall::kAgentNeverAnswers) {
    ASSERT_TRUE(plugin.output().WaitForAccepted(1));  // the relations post waits for an answer
  } else {
    // The first relations pass starts after its 1 s interval and is then in its first query
    // (nothing outside shows it; should the machine be slower, the case only gets easier).
    ASSERT_TRUE(plugin.log().WaitFor("started broadcast loop for relationsinfo Broadcaster"));
    std::this_thread::sleep_for(1500ms);
  }

  if (c.how == How::kShutdown) {
    const std::optional<std::string> answer = Ask(plugin.in(), "/hyperv/shutdown");
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("STOP NOW"), std::string::npos) << *answer;
  } else {
    ASSERT_EQ(::kill(static_cast<pid_t>(plugin.pid()), SIGINT), 0);
    // The interrupt has cancelled the root context once the log pipe is closed; the
    // accept loop then ends after the next connection has been served.
    ASSERT_TRUE(plugin.log().WaitEnded());
    ASSERT_TRUE(Ask(plugin.in(), "/hyperv/version").has_value());
  }

  const std::optional<int> status = plugin.Ended();
  ASSERT_TRUE(status.has_value()) << "the plugin did not end; stderr: " << plugin.Stderr();
  EXPECT_EQ(*status, 1) << plugin.Stderr();
  EXPECT_NE(plugin.Stderr().find("server listener and pipes has been closed"), std::string::npos) << plugin.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
    Stop, StopWhileBusy,
    ::testing::Values(StopCase{"AgentNeverAnswersShutdown", Stall::kAgentNeverAnswers, How::kShutdown},
                      StopCase{"AgentNeverAnswersInterrupt", Stall::kAgentNeverAnswers, How::kInterrupt},
                      StopCase{"SlowHostShutdown", Stall::kSlowHost, How::kShutdown},
                      StopCase{"SlowHostInterrupt", Stall::kSlowHost, How::kInterrupt}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST(Stop, AnAgentThatStopsReadingTheLogPipeDoesNotFreezeThePlugin) {
  RunningPlugin plugin("logpipe", "1h", std::nullopt);
  ASSERT_TRUE(Ask(plugin.in(), "/hyperv/version").has_value()) << plugin.Stderr();
  plugin.log().Pause();
  // Every request writes DEBUG records; far more than the log pipe holds.
  for (int i = 0; i < 2000; ++i) {
    const std::optional<std::string> answer = Ask(plugin.in(), "/hyperv/version");
    ASSERT_TRUE(answer.has_value()) << "request " << i << " went unanswered";
    ASSERT_NE(answer->find("200 OK"), std::string::npos) << *answer;
  }
  const std::optional<std::string> answer = Ask(plugin.in(), "/hyperv/shutdown");
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("STOP NOW"), std::string::npos) << *answer;
  const std::optional<int> status = plugin.Ended();
  ASSERT_TRUE(status.has_value()) << "the plugin did not end; stderr: " << plugin.Stderr();
  EXPECT_EQ(*status, 1) << plugin.Stderr();
}

}  // namespace
}  // namespace hv::testing
