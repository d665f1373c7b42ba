// Power actions end to end on the simulated demo host (the host exists only in the simulated
// build; under Wine the plugin reads the real, Hyper-V-less WMI).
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
using e2e::Lines;
using e2e::Unique;

std::string PowerAction(const std::string& action, const std::string& guest) {
  const std::string json = R"({"name":"HV01","uuid":"","actionType":")" + action + R"(","guestName":")" + guest +
                           R"(","createdBy":"e2e-operator"})";
  return "@action " + base64::Encode(json);
}

// A power action on the demo host goes through the stand-in powershell.exe found on the search
// path; the machine's new state shows in the next relations report. A successful action waits
// 20 + 15 seconds by design.
TEST(EndToEnd, PowerActionsOnTheDemoHost) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--quiet-log", "--pipe-prefix", Unique("hv-e2e-power"),
                           "--request", PowerAction("START-VM", "web01"), "--request", PowerAction("start-vm", "web01"),
                           "--request", "@relations", "--request", PowerAction("STOP-VM", "web01"), "--request",
                           "@relations"});
  ASSERT_TRUE(run.ok()) << run.error().Text();
  const std::string out = Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out;
  const std::string answer_head =
      "[request] /hyperv/action\nHTTP 200 OK\nConnection: close\nContent-Type: application/json; charset=utf-8\n"
      "User-Agent: longRunningPlugin\nVarentide-Plugin-Broker-Path: /hyperv/action\n"
      "Varentide-Plugin-Persist-Data: false\nX-Request-Id: \n\n";
  EXPECT_THAT(out, HasSubstr(answer_head + R"({"ActionStatus":"FAIL","Reason":"Power Action Request not supported, )"
                                           R"(current state of vm is poweredOn","CreatedBy":"e2e-operator"})"));
  EXPECT_THAT(out, HasSubstr(answer_head +
                             R"({"ActionStatus":"FAIL","Reason":"Unsupported Managed Action","CreatedBy":"e2e-operator"})"));
  EXPECT_THAT(out, HasSubstr(answer_head + R"({"ActionStatus":"SUCCESS","CreatedBy":"e2e-operator"})"));

  // web01 publishes its endpoint identifier while it runs, and no longer once it is off.
  const std::string running = R"({"name":"web01","endpointId":"9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d")";
  const auto first_report = out.find("[request] /hyperv/relations");
  const auto second_report = out.find("[request] /hyperv/relations", first_report + 1);
  ASSERT_NE(second_report, std::string::npos) << out;
  EXPECT_NE(out.substr(first_report, second_report - first_report).find(running), std::string::npos);
  EXPECT_EQ(out.find(running, second_report), std::string::npos);
  EXPECT_THAT(out.substr(second_report), HasSubstr(R"({"name":"web01","uniqueId":"5C1E7A3B-9D2F-4E6A-8B1C-3F0D2E4A6B81")"));
}

}  // namespace
}  // namespace hv
