// The command line of the built plugin, seen from outside: exit status and output.
#include "lib/app/app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.h"
#include "tests/lib/app/child_run.h"

namespace hv::testing {
namespace {

// The record is checked in two parts: a head that must match byte for byte, including field order
// and spacing, and a start time that differs per run and is therefore only parsed and bounded.
TEST(PluginProcess, VersionPrintsTheRecordAndExitsZero) {
  const ChildResult r = RunChild(PluginPath(), {"Version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Adjacent literals are joined at compile time, so HV_BUILD_COMMIT_SHA must itself be a string
  // literal. The head ends inside the opening quote of running_since.
  const std::string head =
      "{\"name\":\"brivanta-hyperv-plugin.exe\",\"file_version\":\"1.0.610.0\",\"product_version\":\"1.0.610\","
      "\"lastModifiedOn\":\"0001-01-01T00:00:00Z\",\"build_sha\":\"" HV_BUILD_COMMIT_SHA
      "\",\"compiled_on\":\"2026-01-21T08:20:28Z\",\"running_since\":\"";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const std::string rest = r.out.substr(head.size());
  // Below two characters the unsigned size() - 2 would wrap round and make substr throw instead of
  // failing the test.
  ASSERT_GE(rest.size(), 3u);
  EXPECT_EQ(rest.substr(rest.size() - 2), "\"}");  // no line feed after the record
  auto since = Time::ParseRFC3339(rest.substr(0, rest.size() - 2));
  ASSERT_TRUE(since.ok()) << since.error().Text();
  // A zero time like the one in lastModifiedOn gives a negative Unix value, so this bound tells a
  // real start time from an unset one.
  EXPECT_GT(since->Unix(), 1'700'000'000);
}

// A null out_has or err_has means that stream is not checked for the case.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out_has;
  const char* err_has;
};

TEST(PluginProcess, CommandLineOutcomes) {
  const std::vector<LineCase> cases = {
      {"outer help", {"-h"}, 0, "Usage:", nullptr},
      {"outer version", {"--version"}, 0, "brivanta-hyperv-plugin.exe version 1.0.610", nullptr},
      {"help command", {"help"}, 0, "Version", nullptr},
      {"root help after an argument", {"c.json", "--help"}, 0, "The Brivanta Hyper-V plugin.", nullptr},
      {"unknown outer option", {"-x"}, 1, nullptr, "Error running plugin: flag provided but not defined: -x"},
      {"unknown root option", {"c.json", "--bogus"}, 1, nullptr, "Error running plugin: unknown flag: --bogus"},
      {"unknown root shorthand", {"c.json", "-q"}, 1, nullptr,
       "Error running plugin: unknown shorthand flag: 'q' in -q"},
  };
  for (const auto& c : cases) {
    const ChildResult r = RunChild(PluginPath(), c.args);
    // The EXPECT checks let the remaining cases run after a mismatch, so each message carries the
    // case name.
    EXPECT_EQ(r.status, c.status) << c.name << "\nstdout: " << r.out << "\nstderr: " << r.err;
    if (c.out_has) {
      EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.name << ": " << r.out;
    }
    if (c.err_has) {
      EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.name << ": " << r.err;
    }
    // A rejected command line puts the usage text on stderr, whereas asking for help puts it on
    // stdout.
    if (c.status != 0) {
      EXPECT_NE(r.err.find("Usage:"), std::string::npos) << c.name << ": " << r.err;
    }
  }
}

TEST(PluginProcess, EveryHelpNamesTheFiveArguments) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"help"}, {"c.json", "-h"}}) {
    const ChildResult r = RunChild(PluginPath(), args);
    EXPECT_EQ(r.status, 0) << args[0];
    for (const char* name : {"CONFIG ", "LOG-FILE ", "INPUT-PIPE ", "OUTPUT-PIPE ", "LOG-PIPE "}) {
      // The line feed and two spaces pin the name to the start of an indented line, and its
      // trailing space rules out a longer name, so a mention inside a sentence does not count.
      EXPECT_NE(r.out.find(std::string("\n  ") + name), std::string::npos) << args[0] << " lacks " << name << ":\n" << r.out;
    }
  }
}

}  // namespace
}  // namespace hv::testing
