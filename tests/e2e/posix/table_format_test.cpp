// agent-sim's "--format table" on the demo host, run on a terminal (script(1) gives agent-sim a
// pseudo-terminal as its standard output), so that its progress line shows as well.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/util/base64.h"
#include "lib/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(EndToEnd, TableFormatShowsTheDemoHostAndCountsTheWaitOnATerminal) {
  const std::string action = base64::Encode(
      R"({"name":"HV01","uuid":"","actionType":"START-VM","guestName":"web01","createdBy":"e2e-operator"})");
  // A terminal wider than any line here, whatever the one running the test: fitting tables
  // to the width is a unit test of its own.
  const std::string command = "COLUMNS=400 " + testing::ProgramPath("agent-sim") + " demo --duration 2 --quiet-log --format table" +
                              " --pipe-prefix " + e2e::Unique("hv-e2e-table") +
                              " --request @inventory --request @relations --request @performance" +
                              " --request '@action " + action + "'";
  auto run = process::Run("/usr/bin/script", {"-qec", command, "/dev/null"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = e2e::Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;

  // The inventory: the cluster, the iSCSI target and one row per machine.
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/inventory: HTTP 200 OK\nInventory (Hyper-V): 5 virtual machine(s)\n"
                             "Cluster HVCLUSTER01, quorum Node and Disk Majority, 3 node(s), 3 resource(s)\n"));
  EXPECT_THAT(out, HasSubstr("iqn.1991-05.com.microsoft:san01-vmstore-target  Connected  "));
  EXPECT_THAT(out, HasSubstr(
      "NAME        STATE        GEN  vCPU  MEMORY           DISKS        IPS                                       "
      "               CHECKPOINTS  REPLICATION\n"));
  EXPECT_THAT(out, HasSubstr(
      "web01       Running (2)  2    4     4 GiB (dynamic)  1 (127 GiB)  192.168.10.21,fe80::6d1c:4a2b:9e3f:12ab,"
      "2001:db8:10::21  4            primary (1), Replicating (3), normal (1), to HVDR01.contoso.local\n"));
  EXPECT_THAT(out, HasSubstr("legacy-app  Off (3)      1    -     1 GiB            1            -"));
  EXPECT_THAT(out, HasSubstr("qa-paused   Paused (9)   2    -     2 GiB"));

  // The relations: the host, then every guest with its VM and endpoint identifiers.
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/relations: HTTP 200 OK\nHost HV01 (HV01)\n"
                             "GUEST          VM ID                                 ENDPOINT ID\n"));
  EXPECT_THAT(out, HasSubstr("-> web01       5C1E7A3B-9D2F-4E6A-8B1C-3F0D2E4A6B81  9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d\n"));
  EXPECT_THAT(out, HasSubstr("-> legacy-app  E2B4C6D8-1A3F-4E5D-B7C9-0D1E2F3A4B5C  -\n"));

  // The performance summary: one table per object, "_Total" first where the object has it.
  EXPECT_THAT(out, HasSubstr("LogicalProcessor\nINSTANCE  PercentTotalTime  ContextSwitchesPerSec\n"
                             "--------  ----------------  ---------------------\n_Total    "));
  EXPECT_THAT(out, HasSubstr("DynamicMemoryVM\nINSTANCE   PhysicalMemoryBytes  AveragePressure\n"));
  EXPECT_THAT(out, HasSubstr("ClusterCSVFileSystem\nINSTANCE  IOWriteAvgQueueLength  IOReadLatency  IOWriteLatency"
                             "  ReadLatency  WriteLatency\n"));
  // Each value in its unit: bytes as the inventory shows them, latencies in milliseconds.
  EXPECT_THAT(out, HasSubstr("System Balancer  66.5 GiB              29.757\n"));
  EXPECT_THAT(out, HasSubstr("Volume1   1.169                  9.0 ms         7.0 ms          4.0 ms       22.0 ms\n"));

  // The power action on one line.
  EXPECT_THAT(out, HasSubstr("[request] /hyperv/action: HTTP 200 OK\naction START-VM web01 on HV01: FAIL - Power "
                             "Action Request not supported, current state of vm is poweredOn (created by e2e-operator)\n"));
  EXPECT_THAT(out, Not(HasSubstr("{\"ActionStatus\"")));

  // The wait before the shutdown request is counted on the terminal, and the line is wiped
  // before the next output.
  const std::string progress = "[waiting] running for 2 s before the shutdown request: 1 s";
  EXPECT_THAT(out, HasSubstr(progress + "\r" + std::string(progress.size(), ' ') + "\r"));
  EXPECT_THAT(out, HasSubstr("agent-sim: plugin exited with status 1"));
}

}  // namespace
}  // namespace hv
