// sim-gen's command line: help, each misuse with its own message, and a file it cannot write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(SimGen, HelpListsEveryOptionWithItsDefaultAndExitsZero) {
  for (const char* flag : {"--help", "-h"}) {
    // A valid --vms comes first, so the help flag also has to win when a host has already been
    // asked for.
    auto run = process::Run(testing::ProgramPath("sim-gen"), {"--vms", "3", flag});
    ASSERT_TRUE(run.ok()) << run.error().Text();
    EXPECT_EQ(run->exit_code, 0) << flag;
    EXPECT_EQ(run->stderr_text, "") << flag;
    // These are fragments of the help text, and the padding inside them is part of the match. The
    // blank after "--legacy" keeps that entry from being satisfied by "--legacy-only".
    for (const char* line : {"--vms N         machines (default 10", "(default 1; 0 to 4294967295)",
                             "--host NAME     the host's name (default HV01)", "--no-cluster", "--legacy ",
                             "--legacy-only", "--iscsi N       iSCSI targets (default 1)",
                             "--switches N    virtual switches (default 3)", "--latency MS", "--out FILE", "--demo"}) {
      EXPECT_THAT(run->stdout_text, HasSubstr(line)) << flag;
    }
  }
}

TEST(SimGen, EachMisuseGetsItsOwnOneLineMessage) {
  // The folder is only named, never created, so opening a file inside it fails whatever the rights
  // of the user running the test.
  const std::string unwritable =
      (std::filesystem::temp_directory_path() / e2e::Unique("no-such-folder") / "x.json").string();
  // Status 2 stands for a command line that is refused, 1 for a valid one whose output cannot be
  // written. The numeric cases sit just past a limit or far beyond it: 4294967296 is one more than
  // the largest seed, and the latency does not fit even in 64 bits.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;
  } cases[] = {
      {{"--vms", "abc"}, 2, "sim-gen: --vms abc: not a whole number from 0 to 1000000"},
      {{"--vms", "-3"}, 2, "sim-gen: --vms -3: not a whole number from 0 to 1000000"},
      {{"--vms", "12x"}, 2, "sim-gen: --vms 12x: not a whole number"},
      {{"--vms"}, 2, "sim-gen: --vms needs a value: a whole number from 0 to 1000000"},
      {{"--seed", "xyz"}, 2, "sim-gen: --seed xyz: not a whole number from 0 to 4294967295"},
      {{"--seed", "4294967296"}, 2, "sim-gen: --seed 4294967296: not a whole number"},
      {{"--latency", "99999999999999999999"}, 2, "sim-gen: --latency 99999999999999999999: not a whole number"},
      {{"--bogus"}, 2, "sim-gen: unknown option --bogus"},
      {{"vms=3"}, 2, "sim-gen: unexpected argument \"vms=3\""},
      {{"--host", ""}, 2, "sim-gen: --host needs a value"},
      {{"--out"}, 2, "sim-gen: --out needs a value"},
      {{"--legacy", "--legacy-only"}, 2, "sim-gen: --legacy and --legacy-only contradict each other"},
      {{"--demo", "--vms", "3"}, 2, "sim-gen: --demo is the built-in demo host; --vms shapes a generated one"},
      {{"--vms", "1", "--out", unwritable}, 1, "sim-gen: cannot write " + unwritable + ": "},
  };
  for (const auto& c : cases) {
    auto run = process::Run(testing::ProgramPath("sim-gen"), c.args);
    ASSERT_TRUE(run.ok()) << run.error().Text();
    const std::string err = e2e::Lines(run->stderr_text);
    EXPECT_EQ(run->exit_code, c.status) << c.says;
    // Only the start is compared, as some entries leave out the end of the message, such as the
    // reason after "cannot write".
    EXPECT_THAT(err, StartsWith(c.says));
    // The first line feed must also be the last character. Empty text would pass this check, since
    // both sides wrap to the same value, but the prefix check above rules it out.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
    EXPECT_EQ(run->stdout_text, "") << c.says;
  }
  // The limits themselves are accepted.
  auto run = process::Run(testing::ProgramPath("sim-gen"), {"--vms", "0", "--seed", "4294967295", "--legacy-only"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
  // No --host was given, so the name has to be the default one.
  EXPECT_THAT(run->stdout_text, HasSubstr("\"hostName\": \"HV01\""));
}

}  // namespace
}  // namespace hv
