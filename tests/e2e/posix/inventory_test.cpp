// The inventory end to end on the simulated demo host: a power action makes the inventory
// broadcaster post at once (its interval is an hour), and the posted document is the one the
// inventory request answers with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/util/base64.h"
#include "lib/process/process.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

// The one-hour interval cannot elapse during the run, so a post in the output has to come from the
// on-demand signal. The expected lines below repeat paths set here: the post goes to the AgentPath
// data entry and names inventoryBrokerPath as its broker.
constexpr const char* kInventoryConfig = R"({
  "PluginPath": {"processes": "/hyperv/processes", "versionInfo": "/hyperv/version", "shutdown": "/hyperv/shutdown",
                 "reloadConfig": "/hyperv/reload", "inventory": "/hyperv/inventory", "relationsInfo": "/hyperv/relations",
                 "action": "/hyperv/action"},
  "AgentPath": {"data": "/agent/data"},
  "brokerDataPath": {"hyperv": "/hyperv", "inventoryBrokerPath": "/hyperv/inventory", "action": "/hyperv/action",
                     "relationsBrokerPath": "/hyperv/relations"},
  "broadcastInterval": {"inventoryinfo": "1h"},
  "logLevel": "debug", "maxLogFileSizeInMB": 10, "oldLogFileToKeep": 3, "repository": "hyperv-plugin",
  "serviceName": "hyperv-plugin", "serviceVersion": "1.0.610", "connectionTimeout": 10, "retries": 3,
  "namespace": "root\\virtualization\\v2", "enableSecDescOnNamedPipe": false
})";

// The body printed after the first line that starts with head, up to the next blank-free
// record line ("[...").
std::string BodyAfter(const std::string& out, const std::string& head, std::size_t from = 0) {
  // A missing head and a missing body both give an empty string. Callers must check for that
  // before comparing two results, because two misses would be equal.
  auto at = out.find(head, from);
  if (at == std::string::npos) return "";
  // Header lines may stand between head and body; they are skipped by looking for a line that
  // opens with a brace. The body has to be a single line.
  at = out.find("\n{", at);
  if (at == std::string::npos) return "";
  // With at on the line feed before the brace, at 10 and end 25 give the 14 characters from
  // position 11, without either line feed. A body that ends the output runs to its end.
  auto end = out.find('\n', at + 1);
  return out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

TEST(EndToEnd, APowerActionMakesTheInventoryBroadcasterPostTheInventoryAtOnce) {
  const auto dir = std::filesystem::temp_directory_path() / e2e::Unique("hv-e2e-inventory");
  std::filesystem::create_directories(dir);
  const auto config = dir / "config.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before agent-sim is started on it.
  std::ofstream(config) << kInventoryConfig;
  const std::string action = base64::Encode(
      R"({"name":"HV01","uuid":"","actionType":"STOP-VM","guestName":"web01","createdBy":"e2e-operator"})");
  // The action stands before the inventory request so that the answer shows web01 already stopped.
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"run", "--config", config.string(), "--duration", "0", "--format", "raw", "--pipe-prefix",
                           e2e::Unique("hv-e2e-inv"), "--env", "HYPERV_SIM_STATE=" + (dir / "state.json").string(),
                           "--request", "@action " + action, "--request", "@inventory"});
  // Removed before the first ASSERT, since a failing one returns from the test and would leave the
  // folder behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = e2e::Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;
  EXPECT_THAT(out, HasSubstr("started broadcast loop for inventoryinfo Broadcaster with 1h0m0s timeout"));
  EXPECT_THAT(out, HasSubstr("inventoryinfo Received on demand broadcast signal"));
  EXPECT_THAT(out, HasSubstr("inventoryinfo Broadcaster: On demand message broadcast successful"));
  EXPECT_THAT(out, HasSubstr(R"({"ActionStatus":"SUCCESS","CreatedBy":"e2e-operator"})"));

  const std::string posted =
      BodyAfter(out, "[post] /agent/data broker=/hyperv/inventory persist=true user-agent=longRunningPlugin answered=200");
  const std::string answered = BodyAfter(out, "[request] /hyperv/inventory");
  ASSERT_FALSE(posted.empty()) << out;
  EXPECT_EQ(posted, answered);
  // web01 is off in both: no operating system, state 3.
  EXPECT_THAT(posted, HasSubstr(R"("instanceId":"5C1E7A3B-9D2F-4E6A-8B1C-3F0D2E4A6B81","guestName":"web01","vmState":"3")"));
  EXPECT_THAT(posted, HasSubstr(R"({"hostType":"Hyper-V","host":{"storage":{"iSCSIs":[)"));
}

}  // namespace
}  // namespace hv
