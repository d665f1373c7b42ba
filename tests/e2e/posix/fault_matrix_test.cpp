// The fault matrix end to end: agent-sim drives the plugin on the simulated host while one
// thing goes wrong at a time (the agent's output or log pipe, a WMI class, PDH, PowerShell,
// the configuration file, a stop in the middle of work, a PowerShell command that hangs). In every case the plugin answers
// what it still can, reports what failed, and ends as it should. (Stopping while a
// broadcast waits on the agent or on a slow host, and a log pipe the agent does not read,
// are covered by tests/lib/app/posix/stop_test.cpp.)
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/util/base64.h"
#include "lib/process/process.h"
#include "sim/demo_host.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/programs.h"

namespace hv {
namespace {

using ::testing::HasSubstr;

constexpr const char* kFaultMatrixConfig = R"({
  "PluginPath": {"processes": "/hyperv/processes", "versionInfo": "/hyperv/version", "shutdown": "/hyperv/shutdown",
                 "reloadConfig": "/hyperv/reload", "peformance": "/hyperv/performance", "inventory": "/hyperv/inventory",
                 "relationsInfo": "/hyperv/relations", "performanceCounter": "/hyperv/performancecounter",
                 "action": "/hyperv/action"},
  "AgentPath": {"data": "/agent/data"},
  "brokerDataPath": {"hyperv": "/hyperv", "errorsPath": "/hyperv/errors", "inventoryBrokerPath": "/hyperv/inventory",
                     "relationsBrokerPath": "/hyperv/relations", "performanceBrokerPath": "/hyperv/performance",
                     "performanceCounterBrokerPath": "/hyperv/performancecounter", "action": "/hyperv/action"},
  "broadcastInterval": {"relationsinfo": "1s"},
  "logLevel": "debug", "maxLogFileSizeInMB": 10, "oldLogFileToKeep": 3, "repository": "hyperv-plugin",
  "serviceName": "hyperv-plugin", "serviceVersion": "1.0.610", "connectionTimeout": 5, "retries": 3,
  "namespace": "root\\virtualization\\v2", "enableSecDescOnNamedPipe": false
})";

const std::string kAnswered200 = "\nHTTP 200 OK\n";

struct FaultCase {
  const char* name;
  std::vector<std::string> args;                        // agent-sim options and requests
  std::function<void(nlohmann::ordered_json&)> host;    // a change to the demo host, if any
  std::vector<std::string> want;                        // in agent-sim's output
  int plugin_status = 1;
  std::vector<std::pair<std::string, std::string>> then;  // the second appears after the first
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct Ran {
  int exit_code = -1;
  std::string out;
};

Ran RunAgentSim(const std::string& tag, std::vector<std::string> args,
                const std::function<void(nlohmann::ordered_json&)>& host) {
  static int runs = 0;
  const std::string unique = "fm" + std::to_string(::getpid()) + "-" + std::to_string(++runs);
  const auto dir = std::filesystem::temp_directory_path() / ("hv-" + unique + "-" + tag);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.json") << kFaultMatrixConfig;
  std::vector<std::string> all = {"run", "--config", (dir / "config.json").string(), "--duration", "0",
                                  "--pipe-prefix", unique};
  if (host) {
    nlohmann::ordered_json doc = sim::DemoHostDocument();
    host(doc);
    std::ofstream(dir / "host.json") << doc.dump();
    all.push_back("--env");
    all.push_back("HYPERV_SIM_HOST=" + (dir / "host.json").string());
  }
  all.insert(all.end(), args.begin(), args.end());
  auto run = process::Run(testing::ProgramPath("agent-sim"), all);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (!run.ok()) {
    ADD_FAILURE() << run.error().Text();
    return {};
  }
  return {run->exit_code, e2e::Lines(run->stdout_text)};
}

const std::string kVmNs = "root\\virtualization\\v2";

class FaultMatrix : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultMatrix, ThePluginAnswersWhatItCanAndEndsAsItShould) {
  const FaultCase& c = GetParam();
  const Ran ran = RunAgentSim(c.name, c.args, c.host);
  for (const std::string& want : c.want) EXPECT_THAT(ran.out, HasSubstr(want)) << ran.out;
  for (const auto& [first, second] : c.then) {
    const auto at = ran.out.find(first);
    ASSERT_NE(at, std::string::npos) << first << "\n" << ran.out;
    EXPECT_NE(ran.out.find(second, at), std::string::npos) << second << " after " << first << "\n" << ran.out;
  }
  EXPECT_THAT(ran.out, HasSubstr("agent-sim: plugin exited with status " + std::to_string(c.plugin_status)))
      << ran.out;
  EXPECT_THAT(ran.out, ::testing::Not(HasSubstr("] failed: "))) << ran.out;  // every request was answered
}

const std::string kAction = base64::Encode(
    R"({"name":"HV01","uuid":"","actionType":"START-VM","guestName":"no-such-vm","createdBy":"fault-matrix"})");

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, FaultMatrix,
    ::testing::Values(
        FaultCase{"OutputPipeAbsent",
                  {"--output-mode", "absent", "--request", "!sleep 2500", "--request", "@version"},
                  nullptr,
                  {"ERROR  unableToBroadcast relationsinfo Broadcaster: error - ",
                   "[request] /hyperv/version" + kAnswered200}},
        FaultCase{"OutputAnswersGarbage",
                  {"--output-mode", "garbage", "--request", "!sleep 2500", "--request", "@version"},
                  nullptr,
                  {"[post] /agent/data broker=/hyperv/relations (garbage)",
                   "ERROR  unableToBroadcast relationsinfo Broadcaster: error - ",
                   "[request] /hyperv/version" + kAnswered200}},
        FaultCase{"OutputHangs",
                  {"--output-mode", "hang", "--request", "!sleep 2500", "--request", "@version", "--request",
                   "@relations"},
                  nullptr,
                  {"[post] /agent/data broker=/hyperv/relations (hang)", "[request] /hyperv/version" + kAnswered200,
                   "[request] /hyperv/relations" + kAnswered200}},
        FaultCase{"LogPipeClosedByTheAgent",
                  {"--log-mode", "close", "--request", "@version", "--request", "@inventory"},
                  nullptr,
                  {"agent-sim: closed the log pipe", "[request] /hyperv/version" + kAnswered200,
                   "[request] /hyperv/inventory" + kAnswered200}},
        FaultCase{"HangingWmiClass",
                  {"--env", "HYPERV_SIM_WMI_DEADLINE_MS=300", "--request", "@inventory", "--request", "@inventory",
                   "--request", "@relations", "--request", "@version"},
                  [](nlohmann::ordered_json& host) {
                    for (auto& [ns, classes] : host["wmi"].items()) {
                      if (classes.contains("Msvm_KvpExchangeComponent")) classes["Msvm_KvpExchangeComponent"]["hang"] = true;
                    }
                  },
                  {"did not finish within 300ms: SELECT GuestIntrinsicExchangeItems",
                   "[request] /hyperv/inventory" + kAnswered200, "[request] /hyperv/version" + kAnswered200}},
        FaultCase{"PdhFailing",
                  {"--request", "@performance", "--request", "@performancecounter", "--request", "@version"},
                  [](nlohmann::ordered_json& host) {
                    for (auto& [name, object] : host["pdh"].items()) object["collectStatus"] = 3221228473u;
                  },
                  {"[request] /hyperv/performance\nHTTP ", "[request] /hyperv/performancecounter\nHTTP ",
                   "[request] /hyperv/version" + kAnswered200}},
        FaultCase{"PowerShellMissing", {"--no-powershell", "--stop", "wait"}, nullptr, {"FATAL"}, 0},
        FaultCase{"PowerShellFailing",
                  {"--request", "@action " + kAction, "--request", "@version"},
                  nullptr,
                  {"[request] /hyperv/action\nHTTP ", "FAIL", "[request] /hyperv/version" + kAnswered200}},
        FaultCase{"ReloadWithABrokenFile",
                  {"--request", "@version", "--request", "!config {\"PluginPath\": ", "--request", "@reload",
                   "--request", "@version", "--request", "!sleep 3500"},
                  nullptr,
                  {"[request] /hyperv/reload\nHTTP 500", "ReloadConfig() error: ",
                   "[request] /hyperv/version" + kAnswered200},
                  1,
                  // the broadcasters keep running with the old configuration
                  {{"[request] /hyperv/reload", "[post] /agent/data broker=/hyperv/relations"}}},
        FaultCase{"InterruptDuringAnInventory",
                  {"--request", "@version", "--request", "&@inventory", "--request", "!sleep 400", "--request", "!interrupt", "--stop", "kill"},
                  [](nlohmann::ordered_json& host) { host["queryLatencyMs"] = 30; },
                  {"[interrupt]", "[request] /hyperv/inventory" + kAnswered200}},
        // Each starts with a version request, so the plugin is serving before the inventory is
        // sent in the background and the stop cannot overtake it on a slow start.
        FaultCase{"ShutdownDuringAnInventory",
                  {"--request", "@version", "--request", "&@inventory", "--request", "!sleep 400", "--request", "@shutdown", "--stop", "kill"},
                  [](nlohmann::ordered_json& host) { host["queryLatencyMs"] = 30; },
                  {"[request] /hyperv/inventory" + kAnswered200, "[request] /hyperv/shutdown" + kAnswered200}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Each WMI class the inventory reads fails in turn (in every namespace that holds it, so the
// fallback namespace cannot answer instead): the inventory is still answered, with that part
// empty, or failed as a whole when the list of machines cannot be read, and the failure is
// reported in the log or the answer.
TEST(FaultMatrixWql, EveryQueryOfAnInventoryFailingInTurn) {
  const nlohmann::ordered_json demo = sim::DemoHostDocument();
  std::vector<std::string> names;
  for (const auto& [ns, classes] : demo["wmi"].items()) {
    for (const auto& [cls, body] : classes.items()) {
      if (std::find(names.begin(), names.end(), cls) == names.end()) names.push_back(cls);
    }
  }
  std::vector<std::string> silent;
  for (const std::string& cls : names) {
    const std::string text = "provider failure of " + cls;
    SCOPED_TRACE(cls);
    const Ran ran = RunAgentSim("wql", {"--request", "@inventory", "--request", "@version"},
                                [&](nlohmann::ordered_json& host) {
                                  for (auto& [ns, classes] : host["wmi"].items()) {
                                    if (classes.contains(cls)) classes[cls]["fail"] = text;
                                  }
                                });
    EXPECT_EQ(ran.exit_code, 0) << ran.out;
    EXPECT_THAT(ran.out, HasSubstr("[request] /hyperv/inventory\nHTTP ")) << ran.out;
    EXPECT_THAT(ran.out, HasSubstr("[request] /hyperv/version" + kAnswered200)) << ran.out;
    EXPECT_THAT(ran.out, HasSubstr("agent-sim: plugin exited with status 1")) << ran.out;
    if (ran.out.find(text) == std::string::npos) silent.push_back(cls);
    if (cls == "Msvm_ComputerSystem") {
      EXPECT_THAT(ran.out, HasSubstr("[request] /hyperv/inventory\nHTTP 500")) << ran.out;
      EXPECT_THAT(ran.out, HasSubstr(text)) << ran.out;
    }
  }
  EXPECT_GT(names.size(), 20u);
  // Classes an inventory does not read (the process list, the performance side) stay silent.
  EXPECT_LT(silent.size(), names.size() / 2) << ::testing::PrintToString(silent);
  std::cout << "classes whose failure an inventory does not show: " << ::testing::PrintToString(silent) << "\n";
}

// A PowerShell command that never ends (a stuck cmdlet): the power action is answered with
// the failure once the command's time limit has passed, the stuck process is ended (nothing
// is left running), and the plugin goes on answering.
TEST(FaultMatrixPowerShell, AHangingCommandIsStoppedAtItsLimit) {
  const auto dir = std::filesystem::temp_directory_path() / ("hv-fm-hang-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string pid_file = (dir / "powershell.pid").string();
  const Ran ran = RunAgentSim("PowerShellHanging",
                              {"--env", "HYPERV_SIM_POWERSHELL_HANG=" + pid_file, "--env",
                               "HYPERV_SIM_POWERSHELL_LIMIT_MS=1000", "--request", "@action " + kAction, "--request",
                               "@version"},
                              nullptr);
  std::ifstream pid_in(pid_file);
  long pid = 0;
  pid_in >> pid;
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);

  EXPECT_THAT(ran.out, HasSubstr("[request] /hyperv/action\nHTTP ")) << ran.out;
  EXPECT_THAT(ran.out, HasSubstr("powershell did not finish within 1s and was stopped")) << ran.out;
  EXPECT_THAT(ran.out, HasSubstr("[request] /hyperv/version" + kAnswered200)) << ran.out;
  EXPECT_THAT(ran.out, HasSubstr("agent-sim: plugin exited with status 1")) << ran.out;
  EXPECT_THAT(ran.out, ::testing::Not(HasSubstr("] failed: "))) << ran.out;
  ASSERT_GT(pid, 0) << "the stand-in never ran the command";
  EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "the stuck powershell " << pid << " is still running";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace hv
