// The plugin driven end to end by agent-sim over real pipes: the log pipe, the input pipe and
// the output pipe, as the monitoring agent uses them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "lib/util/base64.h"
#include "lib/process/process.h"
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
  EXPECT_THAT(out, HasSubstr("agent-sim: plugin exited with status 1, its normal end once stopped"));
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
  std::string WriteConfig(const std::string& text, const char* name = "config.json") {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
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
      // Only the configuration: no log pipe name, and the message says which argument that is.
      {{valid}, "failed to connect to log pipe - no log pipe name: the fifth argument (LOG-PIPE) is missing"},
      {{WriteConfig(std::string("\xFF\xFE{\0}\0", 6), "utf16.json")}, "the file is UTF-16 text"},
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

// agent-sim misused, or driving a plugin that cannot start: each case ends at once with its
// own exit status and says in one line what is wrong (which file, which request, what the
// plugin said), instead of retrying requests to a plugin that has ended.
TEST_F(PluginStartFailures, AgentSimNamesTheCauseAndEndsAtOnce) {
  const std::string missing = (dir_ / "my-config.json").string();
  const std::string trailing_comma = WriteConfig(R"({"PluginPath":{"processes":"/p"},})", "comma.json");
  const std::string utf16 = WriteConfig(std::string("\xFF\xFE{\0}\0", 6), "utf16.json");
  const std::string oversized = WriteConfig(std::string((4 << 20) + 1, ' '), "oversized.json");
#ifndef _WIN32
  // A FIFO nobody writes to: reading it as a file would never end.
  const std::string fifo = (dir_ / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
#endif
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::vector<std::string> says;  // each in agent-sim's standard output
  } cases[] = {
      {"missing --config", {"--config", missing}, {}, 2,
       {"agent-sim: cannot read the configuration file " + missing + ": "}},
      {"folder as --config", {"--config", dir_.string()}, {}, 2,
       {"agent-sim: cannot read the configuration file " + dir_.string() + ": it is a folder"}},
      {"oversized --config", {"--config", oversized}, {}, 2,
       {"agent-sim: cannot read the configuration file " + oversized + ": file larger than 4194304 bytes"}},
#ifndef _WIN32
      {"FIFO as --config", {"--config", fifo}, {}, 2,
       {"agent-sim: cannot read the configuration file " + fifo + ": not a regular file"}},
#endif
      {"unknown request name", {"--request", "@inventry"}, {}, 2, {"unknown name @inventry"}},
      {"sleep without a length", {"--request", "!sleep x"}, {}, 2, {"!sleep takes milliseconds"}},
      {"a configuration the plugin refuses", {"--config", trailing_comma}, {}, 1,
       {"agent-sim: " + trailing_comma + " is not valid JSON",
        "agent-sim: the plugin ended with status 1 before agent-sim asked it to stop; its last line on standard "
        "error: ",
        "While parsing config: parse error at line 1", "its configuration: " + trailing_comma,
        "agent-sim: plugin exited with status 1, before it was asked to stop"}},
      {"a UTF-16 configuration", {"--config", utf16}, {}, 1,
       {"is UTF-16 text", "the file is UTF-16 text", "before agent-sim asked it to stop"}},
#ifndef _WIN32  // the Windows plugin reads the simulated host through the WMI provider
      {"a simulated host that is missing", {}, {"HYPERV_SIM_HOST=" + (dir_ / "no-host.json").string()}, 1,
       {"its last line on standard error: ", "no-host.json", "[request] /hyperv/version failed: the plugin has ended (status 1)"}},
#endif
      {"--stop wait on a plugin that fails", {"--config", trailing_comma, "--stop", "wait"}, {}, 1,
       {"before agent-sim asked it to stop"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"run", "--pipe-prefix", Unique("hv-e2e-misuse"), "--request", "@version"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    process::SpawnOptions options;
    options.capture_output = true;
    for (const auto& kv : c.env) options.env.emplace_back(kv.substr(0, kv.find('=')), kv.substr(kv.find('=') + 1));
    auto child = process::Spawn(testing::ProgramPath("agent-sim"), args, options);
    ASSERT_TRUE(child.ok()) << child.error().Text();
    auto status = (*child)->Wait();
    ASSERT_TRUE(status.ok()) << status.error().Text();
    const std::string out = Lines((*child)->Stdout());
    EXPECT_EQ(*status, c.status) << c.name << ":\n" << out << (*child)->Stderr();
    for (const auto& text : c.says) EXPECT_THAT(out, HasSubstr(text)) << c.name;
    if (c.status == 2) {
      EXPECT_THAT(out, Not(HasSubstr("starting"))) << c.name << ": nothing is started";
    }
  }
}

}  // namespace
}  // namespace hv

