/*
 * Checks how the process name and folder are derived from the recorded program path, and that the
 * simulated host supplies the machine name.
 */
#include "lib/runtime/util/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host.h"

namespace hv::runtime {
namespace {

TEST(ProcessArgs, NameAndFolderOfRecordedPaths) {
  // The recorded arguments are process-wide state, so they are saved here and put back at the end
  // for later tests.
  const std::vector<std::string> saved = ProcessArgs();
  struct Case {
    std::string path, name, folder;
  };
  // Both slash kinds count as separators. A root keeps its slash, so "/tool" gives "/", and a bare
  // name gives ".".
  const Case cases[] = {
      {"/opt/agent/plugins/tool.exe", "tool.exe", "/opt/agent/plugins"},
      {"tool", "tool", "."},
      {"/tool", "tool", "/"},
      {"C:\\Program Files\\Agent\\hyperv-plugin.exe", "hyperv-plugin.exe", "C:\\Program Files\\Agent"},
      {"C:\\tool.exe", "tool.exe", "C:\\"},
      {"./bin/caf\xc3\xa9.exe", "caf\xc3\xa9.exe", "./bin"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    std::string arg = "x";
    char* argv[] = {path.data(), arg.data()};
    SetProcessArgs(2, argv);
    EXPECT_EQ(ProcessArgs().size(), 2u);
    EXPECT_EQ(ProcessName(), c.name) << c.path;
    EXPECT_EQ(InvocationPath(), c.folder) << c.path;
  }
  std::vector<char*> restore;
  // SetProcessArgs takes writable char pointers, so they point into a copy and saved stays intact
  // for the final comparison.
  std::vector<std::string> copy = saved;
  for (auto& s : copy) restore.push_back(s.data());
  SetProcessArgs(static_cast<int>(restore.size()), restore.data());
  EXPECT_EQ(ProcessArgs(), saved);
}

TEST(Process, TheSimulatedHostNamesTheMachine) {
  // The log records' host column and the relations report name the same machine: the
  // simulated host's "hostName", not the Linux box the simulation runs on.
  auto host = sim::CurrentHost();
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ASSERT_FALSE(host.value()->host_name().empty());
  EXPECT_EQ(Hostname("-"), host.value()->host_name());
}

}  // namespace
}  // namespace hv::runtime
