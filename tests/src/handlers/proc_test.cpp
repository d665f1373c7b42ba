/*
 * Runs the process listing handler and the relations report handler over simulated Hyper-V hosts
 * and compares their answers, errors and log records. ListProcesses stacks a scripted client, the
 * guest info repository, the usecase and the handler on one host, and returns the response
 * together with the log the handler wrote to. The relations test keeps one ReportServices value
 * and swaps its service, first one that fails and then one built over the fixture host.
 */
#include "src/handlers/proc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/demo_host.h"
#include "src/handlers/report.h"
#include "src/repositories/guest_info.h"
#include "tests/src/relations/relations_fakes.h"

namespace {

using hv::testing::FixtureDocument;
using hv::testing::HostFrom;
using hv::testing::RecordingLog;
using hv::testing::ScriptedClient;
using ::testing::ElementsAre;

// The response starts as the error "not run", so a listing that never reached the handler cannot
// pass for an answer. The log is shared with the handler and can still be read once the handler is
// gone.
struct ProcListing {
  hv::Result<hv::protocol::Response> response = hv::Error("not run");
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
};

ProcListing ListProcesses(std::shared_ptr<const hv::sim::Host> host, ScriptedClient::FailWhen fails = nullptr) {
  ProcListing out;
  auto guest_info = hv::repositories::NewGuestInfo(std::make_shared<ScriptedClient>(host, fails));
  auto handler = hv::handlers::NewProcHandler(out.log, hv::usecases::NewProcUsecase(guest_info));
  out.response = handler->Handle(hv::protocol::NewRequest());
  return out;
}

TEST(ProcHandler, ListsTheDemoHostProcesses) {
  auto host = hv::sim::DemoHost();
  ASSERT_TRUE(host.ok());
  ProcListing out = ListProcesses(host.value());
  ASSERT_TRUE(out.response.ok()) << out.response.error().Text();
  ASSERT_TRUE(out.response->Body.has_value());
  // Expected: the names of the demo document's Win32_Process instances, in order.
  auto doc = hv::sim::DemoHostDocument();
  // ordered_json keeps insertion order and the dumped texts are compared, so the array has to be
  // built in document order: names A and B give [{"name":"A"},{"name":"B"}].
  nlohmann::ordered_json expected = nlohmann::ordered_json::array();
  for (auto& [ns, classes] : doc["wmi"].items()) {
    for (auto& [cls, def] : classes.items()) {
      if (cls == "Win32_Process") {
        for (auto& p : def["instances"]) expected.push_back({{"name", p["Name"]}});
      }
    }
  }
  // Without this check a document with no Win32_Process instances would pass by comparing "[]"
  // with "[]".
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(*out.response->Body, expected.dump());
  EXPECT_EQ(out.response->Status, 200);
  EXPECT_EQ(out.response->Headers.GetKeyValue("Content-Type"), "application/json; charset=utf-8");
  EXPECT_TRUE(out.log->records().empty());
}

TEST(ProcHandler, NoProcessesIsAnEmptyArray) {
  auto doc = FixtureDocument("relations_host.json");
  // Just the instance list is emptied; the class stays defined, so the query succeeds with no
  // rows.
  doc["wmi"]["root/CIMV2"]["Win32_Process"]["instances"] = nlohmann::ordered_json::array();
  ProcListing out = ListProcesses(HostFrom(doc));
  ASSERT_TRUE(out.response.ok()) << out.response.error().Text();
  EXPECT_EQ(out.response->Body, "[]");
}

TEST(ProcHandler, QueryFailureIsLoggedWithoutCodeAndReturned) {
  // The predicate ignores its arguments and returns true, so whichever query the client is asked
  // for fails.
  ProcListing out = ListProcesses(HostFrom(FixtureDocument("relations_host.json")),
                              [](std::string_view, std::string_view) { return true; });
  ASSERT_FALSE(out.response.ok());
  EXPECT_EQ(out.response.error().Text(), "RPC server unavailable (0x800706ba)");
  auto records = out.log->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, "ERROR");
  EXPECT_EQ(records[0].txn, "");
  // Records here read as code, blank, text. The code is empty for this handler, so the message
  // starts with the blank.
  EXPECT_EQ(records[0].message, " GetProcesses() error: RPC server unavailable (0x800706ba)");
}

// --- The relations handler -----------------------------------------------------------

class FailingRelations final : public hv::relations::Relations {
 public:
  // The percent sign at the end would come out altered if the text were used as a format string on
  // its way to the response or the log.
  hv::Result<hv::relations::Relation> Fetch() override { return hv::Error("failed to get mapping; error boom 100%"); }
};

TEST(RelationsHandler, AnswersTheReportOrLogsTheFailure) {
  auto log = std::make_shared<RecordingLog>();
  const hv::broadcast::ReportKind& kind = *hv::broadcast::FindReportHandler("relations");
  hv::broadcast::ReportServices services;
  services.RelationsInfo = std::make_shared<FailingRelations>();
  auto failing = hv::handlers::NewReportHandler(kind, services, log, "txn-1");
  auto response = failing->Handle(hv::protocol::NewRequest());
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().Text(), "failed to get mapping; error boom 100%");
  ASSERT_EQ(log->records().size(), 1u);
  EXPECT_EQ(log->records()[0].txn, "txn-1");
  EXPECT_EQ(log->records()[0].message,
            "failedToFetchRelations failed to get relations; error: failed to get mapping; error boom 100%");

  auto host = HostFrom(FixtureDocument("relations_host.json"));
  auto service = hv::testing::RelationsOver(std::make_shared<ScriptedClient>(host), log, hv::testing::NameOf(host));
  // The second handler must be created after this assignment to be given the working service. The
  // log still holds the record of the failure, so its size is not compared again.
  services.RelationsInfo = service;
  auto good = hv::handlers::NewReportHandler(kind, services, log, "txn-1")->Handle(hv::protocol::NewRequest());
  ASSERT_TRUE(good.ok()) << good.error().Text();
  auto body = nlohmann::ordered_json::parse(good->Body.value());
  EXPECT_EQ(body["name"], "HVLAB02");
  // The name and the count of nine come from relations_host.json; editing that fixture can change
  // both.
  EXPECT_EQ(body["relatedTo"].size(), 9u);
  EXPECT_EQ(good->Headers.GetKeyValue("Varentide-Plugin-Broker-Path"), "/hyperv");
}

}  // namespace
