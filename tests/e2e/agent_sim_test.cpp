// The plugin driven end to end by agent-sim over real pipes: the log pipe, the input pipe and
// the output pipe, as the monitoring agent uses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/util/base64.h"
#include "lib/util/process/process.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The output with Windows line ends turned into plain line feeds.
std::string Lines(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string Unique(const char* stem) {
  return std::string(stem) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

TEST(EndToEnd, AgentSimAsksAndStopsThePlugin) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--pipe-prefix", Unique("hv-e2e"), "--request", "@version",
                           "--request", "/hyperv/nowhere"});
  ASSERT_TRUE(run) << run.error().Text();
  const std::string out = Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out << run->stderr_text;

  // The version request: the data headers and an empty request identifier.
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/version\nHTTP 200 OK\nConnection: close\n"
                             "Content-Type: application/json; charset=utf-8\nUser-Agent: longRunningPlugin\n"
                             "Varentide-Plugin-Broker-Path: /hyperv\nVarentide-Plugin-Persist-Data: true\n"
                             "X-Request-Id: \n\n{\"type\":\"\","));
  // An unknown path.
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/nowhere\nHTTP 404 Not Found\nConnection: close\n"
                             "Content-Type: text/plain\nVarentide-Plugin-Error-Code: ErrInvalidPluginPath\n"
                             "X-Request-Id: \n\nErrInvalidPluginPath"));
  // The shutdown request, then the end of the process with status 1.
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/shutdown\nHTTP 200 OK\nConnection: close\nContent-Type: text/json\n"
                             "X-Request-Id: \n\nSTOP NOW"));
  EXPECT_THAT(out, HasSubstr("agent-sim: plugin exited with status 1"));
  EXPECT_THAT(run->stderr_text, HasSubstr("server listener and pipes has been closed"));
  // Log records arrived on the log pipe, with the plugin's service name.
  EXPECT_THAT(out, HasSubstr(" HYPERV-PLUGIN "));
  EXPECT_THAT(out, HasSubstr("DEBUG  received shutdown call, waiting for graceful shutdown"));
}

class PluginStartFailures : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / Unique("hv-e2e-start");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string WriteConfig(const std::string& text) {
    const auto path = dir_ / "config.json";
    std::ofstream(path) << text;
    return path.string();
  }
  std::filesystem::path dir_;
};

TEST_F(PluginStartFailures, EndWithStatusOneAndOneLineOnStandardError) {
  const std::string valid = WriteConfig(
      R"({"PluginPath":{"processes":"/p"},"AgentPath":{"data":"/d"},"connectionTimeout":1})");
  const std::string missing_log_pipe = R"(\\.\pipe\)" + Unique("hv-nobody-serves");
  struct Case {
    std::vector<std::string> args;
    std::string want_stderr;
  } cases[] = {
      {{}, "missing config parameter: PluginPath"},
      {{(dir_ / "absent.json").string()}, "absent.json"},
      {{valid, "log.txt", R"(\\.\pipe\in)", R"(\\.\pipe\out)", missing_log_pipe}, "failed to connect to log pipe - "},
  };
  for (const auto& c : cases) {
    auto run = process::Run(testing::ProgramPath("hyperv-plugin"), c.args);
    ASSERT_TRUE(run) << run.error().Text();
    EXPECT_EQ(run->exit_code, 1) << c.want_stderr;
    EXPECT_THAT(run->stderr_text, HasSubstr(c.want_stderr));
    // One line, prefixed with the local date and time ("2026/01/21 08:20:28 ").
    const std::string err = Lines(run->stderr_text);
    ASSERT_GT(err.size(), 20u);
    EXPECT_TRUE(err[4] == '/' && err[7] == '/' && err[10] == ' ' && err[13] == ':' && err[16] == ':' && err[19] == ' ')
        << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_THAT(run->stdout_text, Not(HasSubstr("{")));
  }
}

}  // namespace
}  // namespace hv

namespace hv {
namespace {

std::string PowerAction(const std::string& action, const std::string& guest) {
  const std::string json = R"({"name":"HV01","uuid":"","actionType":")" + action + R"(","guestName":")" + guest +
                           R"(","createdBy":"e2e-operator"})";
  return "@action " + base64::Encode(json);
}

// A power action on the demo host goes through the stand-in powershell.exe found on the search
// path; the machine's new state shows in the next relations report. A successful action waits
// 20 + 15 seconds by design.
TEST(EndToEnd, PowerActionsOnTheDemoHost) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--quiet-log", "--pipe-prefix", Unique("hv-e2e-power"),
                           "--request", PowerAction("START-VM", "web01"), "--request", PowerAction("start-vm", "web01"),
                           "--request", "@relations", "--request", PowerAction("STOP-VM", "web01"), "--request",
                           "@relations"});
  ASSERT_TRUE(run) << run.error().Text();
  const std::string out = Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;
  const std::string answer_head =
      "[request] /hyperv/action\nHTTP 200 OK\nConnection: close\nContent-Type: application/json; charset=utf-8\n"
      "User-Agent: longRunningPlugin\nVarentide-Plugin-Broker-Path: /hyperv/action\n"
      "Varentide-Plugin-Persist-Data: false\nX-Request-Id: \n\n";
  EXPECT_THAT(out, HasSubstr(answer_head + R"({"ActionStatus":"FAIL","Reason":"Power Action Request not supported, )"
                                           R"(current state of vm is poweredOn","CreatedBy":"e2e-operator"})"));
  EXPECT_THAT(out, HasSubstr(answer_head +
                             R"({"ActionStatus":"FAIL","Reason":"Unsupported Managed Action","CreatedBy":"e2e-operator"})"));
  EXPECT_THAT(out, HasSubstr(answer_head + R"({"ActionStatus":"SUCCESS","CreatedBy":"e2e-operator"})"));

  // web01 publishes its endpoint identifier while it runs, and no longer once it is off.
  const std::string running = R"({"name":"web01","endpointId":"9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d")";
  const auto first_report = out.find("[request] /hyperv/relations");
  const auto second_report = out.find("[request] /hyperv/relations", first_report + 1);
  ASSERT_NE(second_report, std::string::npos) << out;
  EXPECT_NE(out.substr(first_report, second_report - first_report).find(running), std::string::npos);
  EXPECT_EQ(out.find(running, second_report), std::string::npos);
  EXPECT_THAT(out.substr(second_report), HasSubstr(R"({"name":"web01","uniqueId":"5C1E7A3B-9D2F-4E6A-8B1C-3F0D2E4A6B81")"));
}

}  // namespace
}  // namespace hv
