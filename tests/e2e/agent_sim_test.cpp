// The plugin driven end to end by agent-sim over real pipes: the log pipe, the input pipe and
// the output pipe, as the monitoring agent uses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/util/base64.h"
#include "lib/util/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using e2e::Lines;
using e2e::Unique;

using ::testing::HasSubstr;
using ::testing::Not;

TEST(EndToEnd, AgentSimAsksAndStopsThePlugin) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--pipe-prefix", Unique("hv-e2e"), "--request", "@version",
                           "--request", "/hyperv/nowhere"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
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
    ASSERT_TRUE(run.ok()) << run.error().Text();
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

