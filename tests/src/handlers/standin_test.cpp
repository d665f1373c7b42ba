// Hostile guest and host names against the stand-in powershell.exe of the simulated host,
// through the real runner (a child process with the platform's argument quoting): each name
// reaches the cmdlet as one literal string and nothing else runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "lib/util/base64.h"
#include "src/handlers/virtualization_action.h"
#include "src/util/powershell/ps_client.h"
#include "tests/src/handlers/fakes.h"
#include "tests/support/programs.h"

namespace hv::handlers {
namespace {

using ::testing::HasSubstr;

std::string StandinPath() {
#ifdef _WIN32
  return testing::BuildDir() + "\\standin\\powershell.exe";
#else
  return testing::BuildDir() + "/standin/powershell.exe";
#endif
}

std::string JsonText(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// Text without line ends: the runner's output may carry Windows line ends, whose pairs the
// handler removes from its messages.
std::string Flat(std::string s) {
  std::erase(s, '\r');
  std::erase(s, '\n');
  return s;
}

// The answer's ActionStatus and Reason.
std::pair<std::string, std::string> Answer(const std::string& host, const std::string& guest) {
  auto log = std::make_shared<testing::RecordingLog>();
  auto handler = NewVirtualizationActionHandler(powershell::NewPSClient(StandinPath()), log, "/action",
                                                std::make_shared<context::SignalQueue>());
  protocol::Request request = protocol::NewRequest();
  request.Body = protocol::NewBodyReader(base64::Encode(R"({"name":")" + JsonText(host) +
                                                        R"(","actionType":"STOP-VM","guestName":")" +
                                                        JsonText(guest) + R"(","createdBy":"t"})"));
  auto response = handler->Handle(request);
  EXPECT_TRUE(response.ok()) << response.error().Text();
  if (!response.ok()) return {};
  auto answer = nlohmann::json::parse(response->Body.value_or("{}"));
  return {answer.value("ActionStatus", ""), Flat(answer.value("Reason", ""))};
}

const char* const kHostileNames[] = {
    "it's",         "a\"b",        "$env:PATH", "$(Stop-Computer -Force)", "`whoami`", "a;b",
    "a | b & c",    "line\nbreak", "Ünïcødé-vm", "'; Remove-VM * -Force; '", "*",        "web0?",
    "-Force",       "'",           "''",        "web01' -Confirm:$false",
};

TEST(PowerActionAgainstStandin, HostileGuestNamesStayOneLiteralName) {
  for (const std::string name : kHostileNames) {
    const auto [status, reason] = Answer("HV01", name);
    EXPECT_EQ(status, "FAIL") << name;
    // The status query ran and the cmdlet looked for exactly that name (wildcards escaped).
    EXPECT_THAT(reason, HasSubstr(Flat("unable to find a virtual machine with name \"" + EscapeWildcard(name) + "\".")))
        << name;
  }
}

TEST(PowerActionAgainstStandin, HostileHostNamesStayOneLiteralName) {
  for (const std::string name : kHostileNames) {
    const auto [status, reason] = Answer(name, "web01");
    EXPECT_EQ(status, "FAIL") << name;
    EXPECT_THAT(reason, HasSubstr(Flat("Failed to connect to computer '" + name + "'."))) << name;
  }
}

}  // namespace
}  // namespace hv::handlers
