#include "src/util/powershell/ps_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

#include "tests/lib/process/echo_args.h"

namespace {

using hv::powershell::CmdOutput;
using hv::powershell::NewPSClient;
using hv::testing::EchoArgsPath;
using hv::testing::EchoedArgs;
using hv::testing::ScopedEnv;

TEST(PSClient, PassesTheSwitchesThenEachTextAsOneArgument) {
  auto client = NewPSClient(EchoArgsPath());
  EXPECT_EQ(client->ExePath, EchoArgsPath());
  const std::vector<std::string> texts = hv::testing::HostileArguments();
  CmdOutput out = client->CmdOut(texts);
  EXPECT_TRUE(out.error.ok()) << out.error.Text();
  std::vector<std::string> expected = {"-NoProfile", "-NonInteractive"};
  expected.insert(expected.end(), texts.begin(), texts.end());
  EXPECT_EQ(out.stdout_text, EchoedArgs(expected));
  EXPECT_EQ(out.stderr_text, "");
}

struct RunCase {
  const char* name;
  const char* stderr_text;  // nullptr: nothing on standard error
  const char* exit_status;  // nullptr: 0
  bool want_error;
  const char* want_error_text;
};

TEST(PSClient, StandardErrorAloneIsNoErrorAndANonZeroExitIs) {
  const RunCase cases[] = {
      {"clean", nullptr, nullptr, false, ""},
      {"warning on stderr, status 0", "WARNING: the VM is busy\r\n", nullptr, false, ""},
      {"status 1 with stderr", "Get-VM : no such VM\r\n", "1", true, "exit status 1"},
      {"status 3, no stderr", nullptr, "3", true, "exit status 3"},
  };
  auto client = NewPSClient(EchoArgsPath());
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<ScopedEnv> err, status;
    if (c.stderr_text) err.emplace("ECHO_ARGS_STDERR", c.stderr_text);
    if (c.exit_status) status.emplace("ECHO_ARGS_EXIT", c.exit_status);
    CmdOutput out = client->CmdOut({"get-vm"});
    EXPECT_EQ(!out.error.ok(), c.want_error);
    EXPECT_EQ(out.error.Text(), c.want_error_text);
    // Output is kept (and kept apart) whatever the outcome.
    EXPECT_EQ(out.stdout_text, EchoedArgs({"-NoProfile", "-NonInteractive", "get-vm"}));
    EXPECT_EQ(out.stderr_text, c.stderr_text ? c.stderr_text : "");
  }
}

TEST(PSClient, AMissingExecutableIsARunError) {
  auto client = NewPSClient(EchoArgsPath() + "-not-there");
  CmdOutput out = client->CmdOut({"get-vm"});
  ASSERT_FALSE(out.error.ok());
  EXPECT_NE(out.error.Text().find("-not-there"), std::string::npos) << out.error.Text();
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(out.stderr_text, "");
}

}  // namespace

namespace {

// A command that never ends is stopped at the time limit; what it wrote comes back with the
// error, and the runner serves the next command.
TEST(PSClient, ACommandPastTheTimeLimitIsStopped) {
  auto client = NewPSClient(EchoArgsPath());
  // Long enough for the child to start and print under Wine on a busy machine, where a start
  // alone can take several hundred milliseconds; the child itself sleeps for a minute.
  client->TimeLimit = std::chrono::seconds(3);
  {
    ScopedEnv hang("ECHO_ARGS_SLEEP_MS", "60000");
    const auto start = std::chrono::steady_clock::now();
    CmdOutput out = client->CmdOut({"Stop-VM -Name 'web01'"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(out.error.Text(), "powershell did not finish within 3s and was stopped");
    EXPECT_EQ(out.stdout_text, EchoedArgs({"-NoProfile", "-NonInteractive", "Stop-VM -Name 'web01'"}));
  }
  client->TimeLimit = std::chrono::seconds(60);
  CmdOutput next = client->CmdOut({"Get-VM"});
  EXPECT_TRUE(next.error.ok()) << next.error.Text();
  EXPECT_EQ(hv::powershell::kCommandTimeLimit, std::chrono::minutes(10));
}

// A command that ends but leaves a background process holding its output has ended: its
// output and status come back, nothing is reported stopped, and the background process is
// not ours to end (the test ends it afterwards).
TEST(PSClient, ACommandThatEndsLeavingABackgroundProcessIsNotStopped) {
  auto client = NewPSClient(EchoArgsPath());
  client->TimeLimit = std::chrono::seconds(3);
  const RunCase cases[] = {
      {"status 0", nullptr, nullptr, false, ""},
      {"status 2 with stderr", "Stop-VM : failed\r\n", "2", true, "exit status 2"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv background("ECHO_ARGS_BACKGROUND_MS", "60000");
    std::optional<ScopedEnv> err, status;
    if (c.stderr_text) err.emplace("ECHO_ARGS_STDERR", c.stderr_text);
    if (c.exit_status) status.emplace("ECHO_ARGS_EXIT", c.exit_status);
    CmdOutput out = client->CmdOut({"Start-Job { Start-VM -Name 'web01' }"});
    const std::size_t at = out.stdout_text.find("background:");
    ASSERT_NE(at, std::string::npos) << out.stdout_text;
    const unsigned long pid = std::stoul(out.stdout_text.substr(at + 11));
    ASSERT_NE(pid, 0u);
#ifdef _WIN32
    if (HANDLE left = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
      ::TerminateProcess(left, 1);
      ::CloseHandle(left);
    }
#else
    ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
    EXPECT_EQ(out.error.Text(), c.want_error_text);
    EXPECT_EQ(out.stdout_text.substr(0, at),
              EchoedArgs({"-NoProfile", "-NonInteractive", "Start-Job { Start-VM -Name 'web01' }"}));
    EXPECT_EQ(out.stderr_text, c.stderr_text ? c.stderr_text : "");
  }
}

}  // namespace
