/*
 * Runs the root command with its surroundings replaced by recorders, so no test starts the plugin,
 * sleeps or ends the process. A Probe supplies the action, parent process name, sleep, exit and
 * two output streams through Env(), and RootCMD builds a command on them. Execute then takes a
 * full argument list, program path first, and the tests compare its returned error with what the
 * Probe recorded. One table covers argument parsing; the last test covers the choice made from the
 * parent process's name.
 */
#include "src/cmd/root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hv::cmd {
namespace {

class StringWriter : public io::Writer {
 public:
  // Successive writes are joined, so a check can span several of them. The default Error means
  // success.
  Error Write(std::string_view data) override {
    text.append(data);
    return {};
  }
  std::string text;
};

struct Probe {
  StringWriter out, err;
  bool acted = false;
  std::vector<std::string> acted_with;
  std::vector<std::chrono::milliseconds> slept;
  std::vector<int> exits;
  std::string parent = "bash";

  // The lambdas capture this and the streams are passed by address, so the Probe must stay in
  // place for as long as the command is used.
  RootEnv Env() {
    RootEnv env;
    env.action = [this](const std::vector<std::string>& args) {
      acted = true;
      acted_with = args;
    };
    env.parent_process_name = [this] { return parent; };
    env.sleep = [this](std::chrono::milliseconds d) { slept.push_back(d); };
    // Unlike a real exit this one returns, so Execute carries on after it and hands its error to
    // the test.
    env.exit = [this](int status) { exits.push_back(status); };
    env.out = &out;
    env.err = &err;
    return env;
  }
};

TEST(RootCommand, Names) {
  Probe p;
  const RootCommand root = RootCMD(p.Env());
  EXPECT_EQ(root.Use(), "hyperv-plugin");
  EXPECT_EQ(root.Short(), "The Brivanta Hyper-V plugin");
  EXPECT_EQ(root.Long(), "The Brivanta Hyper-V plugin.");
  // A find from the end limited to position 0 is a prefix test: the help must begin with this
  // text, and whatever follows is left open.
  EXPECT_EQ(root.Help().rfind("The Brivanta Hyper-V plugin.\n\nUsage:\n  hyperv-plugin [flags]", 0), 0u);
}

struct RootCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  bool acts;
  const char* error;     // nullptr: none
  const char* out_has;   // nullptr: nothing
  const char* err_has;   // nullptr: nothing
};

TEST(RootCommand, Arguments) {
  // Options are recognised up to a double dash, and a lone dash is a plain argument. An unknown
  // option beats help even when help is also given, and both keep the action from running.
  const std::vector<RootCase> cases = {
      {"no arguments", {}, true, nullptr, nullptr, nullptr},
      {"any number of arguments", {"a", "b", "c", "d", "e", "f", "g"}, true, nullptr, nullptr, nullptr},
      {"lone dash", {"-"}, true, nullptr, nullptr, nullptr},
      {"after double dash", {"a", "--", "-x", "--help"}, true, nullptr, nullptr, nullptr},
      {"help first", {"-h"}, false, nullptr, "Usage:\n  hyperv-plugin [flags]", nullptr},
      {"help anywhere", {"a", "b", "--help", "c"}, false, nullptr, "The Brivanta Hyper-V plugin.", nullptr},
      {"unknown long option", {"a", "--foo"}, false, "unknown flag: --foo", nullptr,
       "Error: unknown flag: --foo\nUsage:"},
      {"unknown long option with value", {"--foo=bar"}, false, "unknown flag: --foo", nullptr, "Usage:"},
      {"unknown shorthand", {"a", "-x"}, false, "unknown shorthand flag: 'x' in -x", nullptr,
       "Error: unknown shorthand flag: 'x' in -x"},
      {"unknown wins over help", {"-x", "-h"}, false, "unknown shorthand flag: 'x' in -x", nullptr, "Usage:"},
      {"negative number is an option", {"-5"}, false, "unknown shorthand flag: '5' in -5", nullptr, "Usage:"},
  };
  for (const auto& c : cases) {
    Probe p;
    std::vector<std::string> os_args{"hyperv-plugin.exe"};
    os_args.insert(os_args.end(), c.args.begin(), c.args.end());
    Error e = RootCMD(p.Env()).Execute(os_args);
    EXPECT_EQ(p.acted, c.acts) << c.name;
    if (c.acts) {
      // For "a -- -x --help" the action gets five strings: the program path, then all four
      // arguments with the double dash still among them.
      EXPECT_EQ(p.acted_with, os_args) << c.name;  // serve reads the whole list
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.Text();
    } else {
      // The returned text has no "Error: " prefix; that appears only in what is written to the
      // error stream.
      EXPECT_EQ(e.Text(), c.error) << c.name;
    }
    if (c.out_has == nullptr) {
      EXPECT_EQ(p.out.text, "") << c.name;
    } else {
      EXPECT_NE(p.out.text.find(c.out_has), std::string::npos) << c.name << ": " << p.out.text;
    }
    if (c.err_has == nullptr) {
      EXPECT_EQ(p.err.text, "") << c.name;
    } else {
      EXPECT_NE(p.err.text.find(c.err_has), std::string::npos) << c.name << ": " << p.err.text;
    }
    EXPECT_TRUE(p.exits.empty()) << c.name;
  }
}

TEST(RootCommand, StartedFromTheWindowsShellShowsANoteWaitsAndExits) {
  // The parent's name is compared without regard to case.
  for (const char* parent : {"explorer.exe", "EXPLORER.EXE"}) {
    Probe p;
    p.parent = parent;
    Error e = RootCMD(p.Env()).Execute({"hyperv-plugin.exe", "c.json"});
    EXPECT_FALSE(e.ok());
    EXPECT_FALSE(p.acted);
    EXPECT_EQ(p.out.text.rfind("This is a command line tool.", 0), 0u);
    // Asserted, since the next line reads the first element.
    ASSERT_EQ(p.slept.size(), 1u);
    EXPECT_EQ(p.slept[0], std::chrono::seconds(5));
    EXPECT_EQ(p.exits, std::vector<int>{1});
  }
  // Only the full name counts: a longer name that starts with it, or an empty one, lets the action
  // run.
  for (const char* parent : {"cmd.exe", "", "explorer.exe.bak"}) {
    Probe p;
    p.parent = parent;
    EXPECT_TRUE(RootCMD(p.Env()).Execute({"hyperv-plugin.exe"}).ok());
    EXPECT_TRUE(p.acted) << parent;
    EXPECT_TRUE(p.slept.empty());
  }
}

}  // namespace
}  // namespace hv::cmd
