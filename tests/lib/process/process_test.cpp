#include "lib/process/process.h"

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

using hv::process::BuildWindowsCommandLine;
using hv::process::QuoteWindowsArg;
using hv::testing::EchoArgsPath;
using hv::testing::EchoedArgs;

struct QuoteCase {
  std::string arg;
  std::string quoted;
};

TEST(QuoteWindowsArg, FollowsTheStandardRules) {
  const std::vector<QuoteCase> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {"say\"hi\"", "\"say\\\"hi\\\"\""},                   // say"hi"      -> "say\"hi\""
      {"\"", "\"\\\"\""},                                   // "            -> "\""
      {"back\\slash", "back\\slash"},                       // no quoting: back-slashes literal
      {"C:\\dir\\", "C:\\dir\\"},                           // trailing back-slash, no quoting
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},  // trailing back-slash doubled before the closing quote
      {"a\\\"b", "\"a\\\\\\\"b\""},                         // a\"b         -> "a\\\"b"
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                   // a\\"b        -> "a\\\\\"b"
      {"a\\b c", "\"a\\b c\""},                             // back-slash not before a quote stays single
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(QuoteWindowsArg(c.arg), c.quoted) << "argument: " << c.arg;
  }
}

TEST(BuildWindowsCommandLine, QuotesTheProgramOnlyForBlanksAndEachArgument) {
  EXPECT_EQ(BuildWindowsCommandLine("C:\\Windows\\ps.exe", {"-NoProfile", "get-vm -name 'a b'"}),
            "C:\\Windows\\ps.exe -NoProfile \"get-vm -name 'a b'\"");
  EXPECT_EQ(BuildWindowsCommandLine("C:\\Program Files\\x\\ps.exe", {}), "\"C:\\Program Files\\x\\ps.exe\"");
  EXPECT_EQ(BuildWindowsCommandLine("p.exe", {"", "a\"b"}), "p.exe \"\" \"a\\\"b\"");
}

TEST(Spawn, EveryArgumentArrivesUnchangedAsOneArgument) {
  const std::vector<std::string> args = hv::testing::HostileArguments();
  auto out = hv::process::Run(EchoArgsPath(), args);
  ASSERT_TRUE(out.ok()) << out.error().Text();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, EchoedArgs(args));
  EXPECT_EQ(out->stderr_text, "");
}

TEST(Spawn, EnvironmentOverridesReachTheChildAndStdinIsEmpty) {
  hv::process::SpawnOptions options;
  options.capture_output = true;
  options.env = {{"ECHO_ARGS_ENV", "HV_PROCESS_TEST_VALUE"},
                 {"HV_PROCESS_TEST_VALUE", "x y=z \xC3\xA9"},
                 {"ECHO_ARGS_STDIN", "1"},
                 {"ECHO_ARGS_EXIT", "7"}};
  auto child = hv::process::Spawn(EchoArgsPath(), {"a"}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  auto status = (*child)->Wait();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(*status, 7);
  EXPECT_EQ((*child)->Stdout(), "arg:a\nstdin:0\nenv:x y=z \\xC3\\xA9\n");
  EXPECT_GT((*child)->Pid(), 0);
  // A second Wait answers the same status.
  auto again = (*child)->Wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, 7);
}

TEST(Spawn, AnOverrideReplacesAnInheritedVariable) {
  hv::testing::ScopedEnv inherited("HV_PROCESS_TEST_INHERITED", "old");
  hv::process::SpawnOptions options;
  options.capture_output = true;
  options.env = {{"ECHO_ARGS_ENV", "HV_PROCESS_TEST_INHERITED"}, {"HV_PROCESS_TEST_INHERITED", "new"}};
  auto child = hv::process::Spawn(EchoArgsPath(), {}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  ASSERT_TRUE((*child)->Wait().ok());
  EXPECT_EQ((*child)->Stdout(), "env:new\n");
}

TEST(Spawn, BothStreamsAreDrainedTogether) {
  // The child fills standard error far beyond any pipe buffer before it writes a byte to
  // standard output: reading one stream after the other would never finish.
  constexpr std::size_t kBytes = 1 << 20;
  hv::process::SpawnOptions options;
  options.capture_output = true;
  options.env = {{"ECHO_ARGS_FLOOD", std::to_string(kBytes)}};
  auto child = hv::process::Spawn(EchoArgsPath(), {"end"}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  auto status = (*child)->Wait();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(*status, 0);
  EXPECT_EQ((*child)->Stderr(), std::string(kBytes, 'x'));
  EXPECT_EQ((*child)->Stdout(), std::string(kBytes, 'x') + "arg:end\n");
}

TEST(Spawn, FailuresToStartAreErrors) {
  const std::string missing = EchoArgsPath() + "-missing";
  auto child = hv::process::Spawn(missing, {});
  ASSERT_FALSE(child.ok());
  EXPECT_NE(child.error().Text().find(missing), std::string::npos) << child.error().Text();
  EXPECT_FALSE(child.error().code().empty());

  auto run = hv::process::Run(missing, {"x"});
  EXPECT_FALSE(run.ok());

  // A NUL byte cannot travel in an argument: refused rather than cut short.
  auto nul = hv::process::Run(EchoArgsPath(), {std::string("a\0b", 3)});
  ASSERT_FALSE(nul.ok());
  EXPECT_NE(nul.error().Text().find("NUL"), std::string::npos);
}

TEST(Spawn, KillEndsARunningChild) {
  // The child blocks on a full pipe (nothing reads before Wait) until it is killed.
  constexpr std::size_t kBytes = 64u << 20;
  hv::process::SpawnOptions options;
  options.capture_output = true;
  options.env = {{"ECHO_ARGS_FLOOD", std::to_string(kBytes)}};
  auto child = hv::process::Spawn(EchoArgsPath(), {"x"}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  EXPECT_TRUE((*child)->Kill().ok());
  auto status = (*child)->Wait();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_NE(*status, 0);
  EXPECT_LT((*child)->Stderr().size(), kBytes);
  EXPECT_TRUE((*child)->Kill().ok());  // after Wait: nothing left to end, no error
}

// WaitFor: a child that does not end within the limit is left running and reported as such,
// with what it wrote so far; the caller can then end it and collect it.
TEST(SpawnWaitFor, AChildPastTheLimitIsLeftRunningWithItsOutputSoFar) {
  hv::process::SpawnOptions options;
  options.capture_output = true;
  options.env = {{"ECHO_ARGS_SLEEP_MS", "60000"}, {"ECHO_ARGS_STDERR", "working"}};
  auto child = hv::process::Spawn(EchoArgsPath(), {"a"}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();

  // Output arrives while waiting (a slow start, as under Wine, takes several short waits).
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (((*child)->Stdout().empty() || (*child)->Stderr().empty()) && std::chrono::steady_clock::now() < guard) {
    auto early = (*child)->WaitFor(std::chrono::milliseconds(50));
    ASSERT_TRUE(early.ok()) << early.error().Text();
    ASSERT_FALSE(early->has_value());
  }
  const auto start = std::chrono::steady_clock::now();
  auto first = (*child)->WaitFor(std::chrono::milliseconds(300));
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_FALSE(first->has_value());
  EXPECT_GE(waited, std::chrono::milliseconds(300));  // it waited for the limit, not less
  EXPECT_EQ((*child)->Stdout(), "arg:a\n");
  EXPECT_EQ((*child)->Stderr(), "working");

  auto again = (*child)->WaitFor(std::chrono::milliseconds(0));  // looks once, does not block
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_FALSE(again->has_value());

  ASSERT_TRUE((*child)->Kill().ok());
  auto ended = (*child)->WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok()) << ended.error().Text();
  ASSERT_TRUE(ended->has_value());
  EXPECT_NE(**ended, 0);
  auto status = (*child)->Wait();  // the same status again, at once
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, **ended);
}

TEST(SpawnWaitFor, AChildThatEndsInTimeAnswersItsStatusAndAllItsOutput) {
  // More than any pipe buffer on both streams: the deadline wait drains them too.
  constexpr std::size_t kBytes = 1 << 20;
  hv::process::SpawnOptions options;
  options.capture_output = true;
  options.env = {{"ECHO_ARGS_FLOOD", std::to_string(kBytes)}, {"ECHO_ARGS_EXIT", "3"}};
  auto child = hv::process::Spawn(EchoArgsPath(), {"end"}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  auto status = (*child)->WaitFor(std::chrono::minutes(2));
  ASSERT_TRUE(status.ok()) << status.error().Text();
  ASSERT_TRUE(status->has_value());
  EXPECT_EQ(**status, 3);
  EXPECT_EQ((*child)->Stderr(), std::string(kBytes, 'x'));
  EXPECT_EQ((*child)->Stdout(), std::string(kBytes, 'x') + "arg:end\n");
  auto again = (*child)->WaitFor(std::chrono::milliseconds(0));
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->has_value());
  EXPECT_EQ(**again, 3);
}

// Ends, by its process id, a process that a test's child left behind.
void EndLeftBehind(const std::string& out) {
  const std::size_t at = out.find("background:");
  ASSERT_NE(at, std::string::npos) << out;
  const unsigned long pid = std::stoul(out.substr(at + 11));
  ASSERT_NE(pid, 0u) << out;
#ifdef _WIN32
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
#else
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

// The child's own end ends the wait, also when something it started still holds its
// output: its status and all it wrote come back at once.
TEST(SpawnWaitFor, AChildThatEndsLeavingAProcessWithItsOutputHasEnded) {
  for (const bool with_deadline : {true, false}) {
    SCOPED_TRACE(with_deadline ? "WaitFor" : "Wait");
    hv::process::SpawnOptions options;
    options.capture_output = true;
    options.env = {{"ECHO_ARGS_BACKGROUND_MS", "120000"}, {"ECHO_ARGS_STDERR", "done"}, {"ECHO_ARGS_EXIT", "4"}};
    auto child = hv::process::Spawn(EchoArgsPath(), {"a"}, options);
    ASSERT_TRUE(child.ok()) << child.error().Text();
    std::optional<int> status;
    if (with_deadline) {
      // The limit only keeps a failing run from hanging; the answer comes when the child ends.
      auto ended = (*child)->WaitFor(std::chrono::seconds(60));
      ASSERT_TRUE(ended.ok()) << ended.error().Text();
      status = *ended;
    } else {
      auto ended = (*child)->Wait();
      ASSERT_TRUE(ended.ok()) << ended.error().Text();
      status = *ended;
    }
    const std::string out = (*child)->Stdout();
    EndLeftBehind(out);
    ASSERT_TRUE(status.has_value()) << "the wait did not answer though the child had ended";
    EXPECT_EQ(*status, 4);
    EXPECT_EQ(out.substr(0, out.find("background:")), "arg:a\n");
    EXPECT_EQ((*child)->Stderr(), "done");
  }
}

TEST(SpawnWaitFor, WorksWithoutCapturedOutput) {
  hv::process::SpawnOptions options;
  options.env = {{"ECHO_ARGS_SLEEP_MS", "60000"}};
  auto child = hv::process::Spawn(EchoArgsPath(), {}, options);
  ASSERT_TRUE(child.ok()) << child.error().Text();
  auto running = (*child)->WaitFor(std::chrono::milliseconds(100));
  ASSERT_TRUE(running.ok()) << running.error().Text();
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE((*child)->Kill().ok());
  auto ended = (*child)->WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(ended.ok()) << ended.error().Text();
  EXPECT_TRUE(ended->has_value());
}

}  // namespace
