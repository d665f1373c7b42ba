/*
 * Runs the relations report over simulated hosts and checks the resulting record, its JSON and
 * what was logged on the way. Most tests call Report, which serves a host through a scripted
 * client, fetches once and returns all three outputs in a ReportRun; Ids and GuestErrors then
 * reduce the record and the log to forms that compare easily. Tests that need an unusual host edit
 * their own copy of the fixture document before building the host from it, so no test depends on
 * another. The last two tests leave that path: one marshals and formats a hand-built record, the
 * other fetches over a stub data source.
 */
#include "src/relations/relations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lib/json/marshal.h"
#include "sim/demo_host.h"
#include "src/common/kvp.h"
#include "tests/src/relations/relations_fakes.h"

namespace {

using hv::relations::Relation;
using hv::testing::FixtureDocument;
using hv::testing::HostFrom;
using hv::testing::NameOf;
using hv::testing::ParseFixture;
using hv::testing::RecordingLog;
using hv::testing::RelationsOver;
using hv::testing::ScriptedClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kFixture[] = "relations_host.json";
// Report passes no transaction id, so the one on the log records comes from the helper that builds
// the service and has to equal this value.
constexpr char kTxn[] = "5f0c6a1e-8d2b-4c3a-9e7f-112233445566";

// The report starts out as an error so that a run which never reached Fetch cannot pass for a
// success. The JSON stays empty when the fetch or the marshalling fails.
struct ReportRun {
  hv::Result<Relation> report = hv::Error("not run");
  std::shared_ptr<RecordingLog> log = std::make_shared<RecordingLog>();
  std::string json;
};

// A failed fetch is handed back rather than asserted on, because some tests expect it and read its
// error text. Only a marshalling failure is reported here, with EXPECT, since gtest's ASSERT
// macros need a function that returns void.
ReportRun Report(std::shared_ptr<const hv::sim::Host> host, ScriptedClient::FailWhen fails = nullptr,
           hv::relations::HostNameSource name = nullptr) {
  ReportRun run;
  auto client = std::make_shared<ScriptedClient>(host, std::move(fails));
  // An empty name source falls back to the name of the simulated host. A caller's own source
  // replaces it, which is how a test makes the host name unreadable without touching the queries.
  run.report = RelationsOver(client, run.log, name ? std::move(name) : NameOf(host))->Fetch();
  if (run.report.ok()) {
    auto text = hv::json::Marshal(run.report.value());
    EXPECT_TRUE(text.ok()) << text.error().Text();
    if (text.ok()) run.json = text.value();
  }
  return run;
}

// Keeps the order of the report, so comparing the result with ElementsAre checks the sorting as
// well as the membership.
std::vector<std::string> Ids(const Relation& r) {
  std::vector<std::string> out;
  for (const auto& g : r.RelatedTo) out.push_back(g.UniqueID);
  return out;
}

// The logged reason for each guest whose identifier could not be read, by VM id.
std::map<std::string, std::string> GuestErrors(const RecordingLog& log) {
  std::map<std::string, std::string> out;
  // Has to match the logged text up to the VM id exactly. A changed wording would make every
  // record be skipped and the map come back empty.
  const std::string prefix = "unableToFetchGuestEndpointID error while fetching guest endpoint id for vm id ";
  for (const auto& r : log.records()) {
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test. Other errors, such as the one for the host name, are passed over.
    if (r.level != "ERROR" || r.message.rfind(prefix, 0) != 0) continue;
    std::string rest = r.message.substr(prefix.size());
    // Takes the first separator, because the reason may hold another one: "unable to unmarshal
    // GuestExchangeItems; error ..." must stay in one piece.
    auto sep = rest.find("; error ");
    // The separator is 8 characters long. For "X; error vm is not enabled" it is found at 1, so
    // the key is "X" and the reason starts at 9. A second record for the same id would replace the
    // first, so the map's size counts guests, not records.
    out[rest.substr(0, sep)] = rest.substr(sep + 8);
  }
  return out;
}

// --- The lab host fixture ----------------------------------------------------------

TEST(RelationsReport, LabHostListsEveryGuestOrderedByIdBytewise) {
  ReportRun run = Report(ParseFixture(kFixture));
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  const Relation& host = run.report.value();
  EXPECT_EQ(host.Name, "HVLAB02");
  EXPECT_EQ(host.UniqueID, "HVLAB02");
  EXPECT_EQ(host.RelationshipType, "Host");
  EXPECT_TRUE(host.EndpointID.empty());
  // Upper-case ids before the lower-case one: byte order, not case-folded order.
  EXPECT_THAT(Ids(host), ElementsAre("8F7E6D5C-4B3A-4291-8071-6F5E4D3C2B1A", "9A8B7C6D-5E4F-4031-9283-746556473829",
                                     "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", "B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E",
                                     "C3D2B1A0-9F8E-4D7C-B6A5-948372615049", "D4E5F6A7-B8C9-4D0E-8F1A-2B3C4D5E6F70",
                                     "E5F4D3C2-B1A0-4F9E-8D7C-6B5A49382716", "F6A0E4B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B",
                                     "a9b8c7d6-e5f4-4a3b-9c2d-1e0f9a8b7c6d"));
  // Guests are leaves: the tree is one level deep below the host.
  for (const auto& g : host.RelatedTo) {
    EXPECT_EQ(g.RelationshipType, "Guest");
    EXPECT_FALSE(g.Name.empty());
    EXPECT_TRUE(g.RelatedTo.empty());
  }
}

// A guest whose identifier cannot be read stays in the report with an empty EndpointID, and the
// cause goes to the log. The report is looked up by display name and the log by VM id, hence both
// in each case.
TEST(RelationsReport, LabHostEndpointIdsAndLoggedReasons) {
  ReportRun run = Report(ParseFixture(kFixture));
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  std::map<std::string, std::string> endpoint;  // by display name
  for (const auto& g : run.report->RelatedTo) endpoint[g.Name] = g.EndpointID;

  // Read: the key item with data; the key item without data followed by one with data.
  EXPECT_EQ(endpoint["sql-prod"], "6f1c2d3e-4b5a-4c6d-9e8f-7a6b5c4d3e2f");
  EXPECT_EQ(endpoint["dc-01"], "7e6d5c4b-3a29-4817-9605-f4e3d2c1b0a9");

  auto errors = GuestErrors(*run.log);
  struct Case {
    const char* name;
    const char* id;
    const char* reason;  // the logged cause begins with this
  } cases[] = {
      {"file-srv", "B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E", "vm is not enabled"},
      {"saved-vm", "8F7E6D5C-4B3A-4291-8071-6F5E4D3C2B1A", "vm is not enabled"},
      {"new-vm", "9A8B7C6D-5E4F-4031-9283-746556473829", "data not found in MsvmKvpExchangeComponent"},
      // Other items only.
      {"lnx-build", "F6A0E4B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B", "endpointID not present in GuestExchangeItems; data is ["},
      // "name" and "quendaloriaID" are not the key.
      {"app-web", "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", "endpointID not present in GuestExchangeItems; data is ["},
      // The key without a Data property.
      {"edge-gw", "E5F4D3C2-B1A0-4F9E-8D7C-6B5A49382716", "endpointID not present in GuestExchangeItems; data is ["},
      // The last item with the key counts, and its data is empty.
      {"win-test", "a9b8c7d6-e5f4-4a3b-9c2d-1e0f9a8b7c6d", "endpointID not present in GuestExchangeItems; data is ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endpoint[c.name], "");
    // Has to come before the lookup below: operator[] would insert an empty reason for a missing
    // id, and that entry would also count towards the size checked after the loop.
    ASSERT_TRUE(errors.count(c.id));
    EXPECT_THAT(errors[c.id], StartsWith(c.reason));
  }
  // Seven cases and seven logged reasons mean that no other guest logged one. With the two
  // identifiers read above, this accounts for all nine guests.
  EXPECT_EQ(errors.size(), std::size(cases));
  for (const auto& r : run.log->records()) EXPECT_EQ(r.txn, kTxn);

  // The guest's items are quoted in the line, in order, as the guest wrote them.
  std::vector<std::string> items;
  // The expected text is taken from the raw fixture rather than from the report. The document
  // needs a name of its own: before C++23, looping over an element of a temporary would leave the
  // range dangling.
  const auto doc = FixtureDocument(kFixture);
  for (const auto& k : doc["wmi"]["root\\virtualization\\v2"]["Msvm_KvpExchangeComponent"]["instances"]) {
    if (k["SystemName"] == "F6A0E4B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B") items = k["GuestExchangeItems"];
  }
  // Guards the two indexes below. The expected quote is the items joined by one blank inside
  // brackets, so a third item would make it wrong.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(errors["F6A0E4B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B"],
            "endpointID not present in GuestExchangeItems; data is [" + items[0] + " " + items[1] + "]");

  // Guests without an identifier carry no "endpointId" key at all.
  EXPECT_THAT(run.json, HasSubstr("{\"name\":\"file-srv\",\"uniqueId\":\"B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E\","
                                  "\"relationshipType\":\"Guest\"}"));
  // The expected text is the whole guest object up to its closing brace, so it fixes the order of
  // the keys and also shows that a guest has no "relatedTo" key.
  EXPECT_THAT(run.json, HasSubstr("{\"name\":\"sql-prod\",\"endpointId\":\"6f1c2d3e-4b5a-4c6d-9e8f-7a6b5c4d3e2f\","
                                  "\"uniqueId\":\"C3D2B1A0-9F8E-4D7C-B6A5-948372615049\",\"relationshipType\":\"Guest\"}"));
  EXPECT_THAT(run.json, StartsWith("{\"name\":\"HVLAB02\",\"uniqueId\":\"HVLAB02\",\"relationshipType\":\"Host\","
                                   "\"relatedTo\":[{"));
}


// Bounds the log line when a guest publishes a great deal of data. Each item is 10122 bytes long
// and there are 1000 of them, so quoting them in full would take about 10 MB for a single guest.
TEST(Relations, AGuestPublishingMuchOtherDataIsQuotedOnlyInPart) {
  auto doc = FixtureDocument(kFixture);
  const std::string item = "<INSTANCE><PROPERTY NAME=\"Name\"><VALUE>Other</VALUE></PROPERTY>"
                           "<PROPERTY NAME=\"Data\"><VALUE>" + std::string(10000, 'd') + "</VALUE></PROPERTY></INSTANCE>";
  // The loop variable is a non-const reference, so the assignment changes the document that the
  // host is then built from.
  for (auto& k : doc["wmi"]["root\\virtualization\\v2"]["Msvm_KvpExchangeComponent"]["instances"]) {
    if (k["SystemName"] == "F6A0E4B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B") k["GuestExchangeItems"] = std::vector<std::string>(1000, item);
  }
  ReportRun run = Report(HostFrom(doc));
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  const std::string logged = GuestErrors(*run.log)["F6A0E4B2-1C3D-4E5F-8A9B-0C1D2E3F4A5B"];
  const std::string quoted = "[" + item + " ";
  // The 100 characters compared are the opening bracket and the first 99 of the item: its 92
  // characters of markup before the data, then seven of the data.
  EXPECT_THAT(logged, StartsWith("endpointID not present in GuestExchangeItems; data is " + quoted.substr(0, 100)));
  // Allows 4096 bytes of quoted data plus 200 for the fixed wording and the closing note.
  EXPECT_LT(logged.size(), 4096u + 200u);
  // 1000 items have 999 blanks between them, and the two brackets make that 1001. The total is
  // 10123001 bytes, so the note must say that 10118905 were left out.
  const std::size_t whole = 1000 * item.size() + 1000 + 1;  // items, blanks between them, brackets
  EXPECT_THAT(logged, ::testing::EndsWith("...[" + std::to_string(whole - 4096) + " bytes left out]"));
}

TEST(RelationsReport, HostWithoutVirtualMachinesHasNoRelatedToKey) {
  auto doc = FixtureDocument(kFixture);
  // A reference into the document, so that assigning to it further down replaces the list HostFrom
  // reads.
  auto& instances = doc["wmi"]["root\\virtualization\\v2"]["Msvm_ComputerSystem"]["instances"];
  // The entries to keep are copied into a separate array first, since changing the list while
  // looping over it would invalidate the loop.
  nlohmann::ordered_json hosts = nlohmann::ordered_json::array();
  for (const auto& i : instances) {
    if (i["Caption"] == "Hosting Computer System") hosts.push_back(i);
  }
  instances = hosts;
  ReportRun run = Report(HostFrom(doc));
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  // Compared as a whole, because the key has to be absent, not present with an empty list.
  EXPECT_EQ(run.json, R"({"name":"HVLAB02","uniqueId":"HVLAB02","relationshipType":"Host"})");
  EXPECT_THAT(run.log->records(), IsEmpty());
}

TEST(RelationsReport, ThreeMachinesListedInIdOrder) {
  // Machines whose ids sort c, a, b in the host's own order.
  auto doc = FixtureDocument(kFixture);
  auto& instances = doc["wmi"]["root\\virtualization\\v2"]["Msvm_ComputerSystem"]["instances"];
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const auto& i : instances) {
    std::string name = i["Name"];
    // The host's own entry is kept whatever its name, as the report fails without it. Of the
    // machines, those starting with an upper-case A, B or C stay; the one starting with a
    // lower-case "a" is dropped, which leaves three.
    if (i["Caption"] != "Virtual Machine" || name[0] == 'C' || name[0] == 'A' || name[0] == 'B') kept.push_back(i);
  }
  instances = kept;
  auto host = HostFrom(doc);
  ReportRun run = Report(host);
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  EXPECT_THAT(Ids(run.report.value()),
              ElementsAre("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", "B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E",
                          "C3D2B1A0-9F8E-4D7C-B6A5-948372615049"));
}

// The query for the host entry and the one for the machines are the two without which there is no
// report. Each predicate picks its query by a piece of the WQL text, so rewording a query means
// changing its marker here.
TEST(RelationsReport, EssentialQueryFailuresFailTheWholeReport) {
  auto host = ParseFixture(kFixture);
  struct Case {
    const char* name;
    // Called with the namespace and the WQL text; true makes that query fail.
    ScriptedClient::FailWhen fails;
    const char* error;
  } cases[] = {
      {"host entry",
       [](std::string_view, std::string_view wql) { return wql.find("Hosting Computer System") != wql.npos; },
       "failed to get mapping; error error while fetching Host; error:  failed to get host data; error RPC server "
       "unavailable (0x800706ba)"},
      {"virtual machines",
       [](std::string_view, std::string_view wql) { return wql.find("'Virtual Machine'") != wql.npos; },
       "failed to get mapping; error error while fetching VMs; error:  failed to get vm data; error RPC server "
       "unavailable (0x800706ba)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportRun run = Report(host, c.fails);
    ASSERT_FALSE(run.report.ok());
    // The full text is compared, including the two blanks after "error:". It reads from the
    // outside in: the mapping, the stage that failed, then the query's own cause.
    EXPECT_EQ(run.report.error().Text(), c.error);
  }
}

// Here the query itself succeeds but selects no row. That is fatal too, with a "data not found"
// cause in place of a query error.
TEST(RelationsReport, HostWithoutHostEntryFails) {
  auto doc = FixtureDocument(kFixture);
  auto& instances = doc["wmi"]["root\\virtualization\\v2"]["Msvm_ComputerSystem"]["instances"];
  nlohmann::ordered_json vms = nlohmann::ordered_json::array();
  for (const auto& i : instances) {
    if (i["Caption"] == "Virtual Machine") vms.push_back(i);
  }
  instances = vms;
  ReportRun run = Report(HostFrom(doc));
  ASSERT_FALSE(run.report.ok());
  EXPECT_EQ(run.report.error().Text(),
            "failed to get mapping; error error while fetching Host; error:  data not found for "
            "MsvmComputerSystemForHost");
}

// Unlike the two essential queries, a failure here costs each guest its identifier but not its
// place in the report.
TEST(RelationsReport, KvpQueryFailureIsLoggedPerGuest) {
  ReportRun run = Report(ParseFixture(kFixture), [](std::string_view, std::string_view wql) {
    return wql.find("Msvm_KvpExchangeComponent") != wql.npos;
  });
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  EXPECT_EQ(run.report->RelatedTo.size(), 9u);
  for (const auto& g : run.report->RelatedTo) EXPECT_EQ(g.EndpointID, "");
  auto errors = GuestErrors(*run.log);
  EXPECT_EQ(errors["C3D2B1A0-9F8E-4D7C-B6A5-948372615049"],
            "failed to fetch GetMsvmKvpExchangeComponent; error RPC server unavailable (0x800706ba)");
  // A machine that is not enabled keeps that reason although the query would fail for it too, so
  // the state takes precedence over the query's outcome.
  EXPECT_EQ(errors["B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E"], "vm is not enabled");
}

// The name comes from a source of its own, apart from the queries. Losing it empties only Name:
// the unique id is still "HVLAB02", and the JSON drops the "name" key.
TEST(RelationsReport, UnreadableHostNameIsLoggedAndLeftOut) {
  ReportRun run = Report(ParseFixture(kFixture), nullptr,
                   []() -> hv::Result<std::string> { return hv::Error("the RPC server is unavailable"); });
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  EXPECT_EQ(run.report->Name, "");
  EXPECT_THAT(run.json, StartsWith("{\"uniqueId\":\"HVLAB02\",\"relationshipType\":\"Host\",\"relatedTo\":["));
  EXPECT_THAT(run.log->messages("ERROR"),
              ::testing::Contains("unableToFetchHostname error while fetching host name; error failed to get host "
                                  "name; error the RPC server is unavailable"));
}

// --- The demo host --------------------------------------------------------------------

TEST(RelationsReport, DemoHost) {
  auto host = hv::sim::DemoHost();
  ASSERT_TRUE(host.ok()) << host.error().Text();
  ReportRun run = Report(host.value());
  ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
  namespace demo = hv::sim::demo;
  EXPECT_EQ(run.report->Name, demo::kHostName);
  std::map<std::string, std::string> endpoint;
  for (const auto& g : run.report->RelatedTo) endpoint[g.UniqueID] = g.EndpointID;
  // Checked before the lookups below, because operator[] would add an entry for each id that is
  // missing.
  EXPECT_EQ(endpoint.size(), 5u);
  EXPECT_EQ(endpoint[demo::kWeb01], demo::kWeb01EndpointId);
  EXPECT_EQ(endpoint[demo::kDb01], demo::kDb01EndpointId);
  EXPECT_EQ(endpoint[demo::kBuildLnx], "");
  EXPECT_EQ(endpoint[demo::kLegacyApp], "");
  EXPECT_EQ(endpoint[demo::kQaPaused], "");
  auto errors = GuestErrors(*run.log);
  EXPECT_EQ(errors[demo::kLegacyApp], "vm is not enabled");
  EXPECT_EQ(errors[demo::kQaPaused], "vm is not enabled");
  // The "<" right after the bracket shows that the guest did publish items, none of which gave an
  // identifier.
  EXPECT_THAT(errors[demo::kBuildLnx], StartsWith("endpointID not present in GuestExchangeItems; data is [<"));
  // Three reasons and two identifiers read make up the five guests, so no guest goes unexplained.
  EXPECT_EQ(errors.size(), 3u);
}

// --- Hostile exchange items -----------------------------------------------------------

TEST(RelationsReport, HostileExchangeItemFailsOnlyThatGuest) {
  const std::string good =
      "<INSTANCE CLASSNAME=\"Msvm_KvpExchangeDataItem\"><PROPERTY NAME=\"Data\" TYPE=\"string\"><VALUE>"
      "6f1c2d3e-4b5a-4c6d-9e8f-7a6b5c4d3e2f</VALUE></PROPERTY><PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>"
      "QuendaloriaID</VALUE></PROPERTY></INSTANCE>";
  // Builds nested entities: lol1 is ten times "&lol;", lol2 ten times "&lol1;", and so on.
  // Expanding lol9 would give 10^9 copies of "lol", about 3 GB, so the item has to be refused at
  // its declarations.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + std::string(i > 1 ? std::to_string(i - 1) : "") + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  std::string deep;
  // The "</" sits inside a quoted attribute value and closes nothing, so the depth really reaches
  // 50000. A check that merely counted "</" in the text would take the tags for balanced.
  for (int i = 0; i < 50000; ++i) deep += "<a x=\"</\">";

  // The huge item is filled with exactly the maximum size, and its tags add 21 bytes, which puts
  // it over the limit.
  struct Case {
    const char* name;
    std::string item;
    const char* reason;
  } cases[] = {
      {"DTD", "<!DOCTYPE INSTANCE SYSTEM \"file:///etc/passwd\">" + good, "document type or entity declaration"},
      {"entity declaration", "<INSTANCE><!ENTITY x \"y\"></INSTANCE>", "document type or entity declaration"},
      {"billion laughs", laughs, "document type or entity declaration"},
      {"huge item", "<INSTANCE>" + std::string(hv::common::kvp::kMaxItemSize, 'x') + "</INSTANCE>", "larger than"},
      {"invalid UTF-8", "<INSTANCE><PROPERTY NAME=\"N\xff\"></PROPERTY></INSTANCE>", "not valid UTF-8"},
      {"unclosed tag", "<INSTANCE><PROPERTY NAME=\"Name\"><VALUE>QuendaloriaID</VALUE></PROPERTY>", "XML syntax error"},
      {"mismatched closing tag", "<INSTANCE><PROPERTY></VALUE></INSTANCE>", "XML syntax error"},
      {"garbage", "\x01\x02 not xml at all", "XML syntax error"},
      {"empty", "", "XML syntax error"},
      {"deep nesting", deep, "deeper than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = FixtureDocument(kFixture);
    for (auto& k : doc["wmi"]["root\\virtualization\\v2"]["Msvm_KvpExchangeComponent"]["instances"]) {
      if (k["SystemName"] == "C3D2B1A0-9F8E-4D7C-B6A5-948372615049") {
        // The hostile item first, then a well-formed one with the key.
        k["GuestExchangeItems"] = nlohmann::ordered_json::array({c.item, good});
      }
    }
    ReportRun run = Report(HostFrom(doc));
    ASSERT_TRUE(run.report.ok()) << run.report.error().Text();
    EXPECT_EQ(run.report->RelatedTo.size(), 9u);
    for (const auto& g : run.report->RelatedTo) {
      // Empty even though the second item carries the key: one unreadable item discards the
      // guest's whole list.
      if (g.Name == "sql-prod") {
        EXPECT_EQ(g.EndpointID, "");
      }
      // The control: a guest whose items were not touched still gets its identifier.
      if (g.Name == "dc-01") {
        EXPECT_EQ(g.EndpointID, "7e6d5c4b-3a29-4817-9605-f4e3d2c1b0a9");
      }
    }
    auto errors = GuestErrors(*run.log);
    std::string reason = errors["C3D2B1A0-9F8E-4D7C-B6A5-948372615049"];
    EXPECT_THAT(reason, StartsWith("unable to unmarshal GuestExchangeItems; error "));
    EXPECT_THAT(reason, HasSubstr(c.reason));
  }
}

// --- The record -----------------------------------------------------------------------

TEST(RelationRecord, JsonLeavesOutEmptyFieldsAndFormatShowsFieldNames) {
  Relation host{.Name = "HV<1>", .UniqueID = "H", .RelationshipType = "Host"};
  // Every string field is filled, so the expected JSON pins the name and the position of each key.
  host.RelatedTo.push_back(Relation{.Name = "g", .EndpointID = "e", .PartnerID = "p", .ClientID = "c",
                                    .SiteID = "s", .ProbeEndpointID = "pe", .UniqueID = "u",
                                    .RelationshipType = "Guest"});
  auto text = hv::json::Marshal(host);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value(),
            "{\"name\":\"HV\\u003c1\\u003e\",\"uniqueId\":\"H\",\"relationshipType\":\"Host\",\"relatedTo\":[{\"name\":"
            "\"g\",\"endpointId\":\"e\",\"partnerId\":\"p\",\"clientId\":\"c\",\"siteId\":\"s\",\"probeEndpointId\":"
            "\"pe\",\"uniqueId\":\"u\",\"relationshipType\":\"Guest\"}]}");
  // A record with nothing set leaves no key at all, not even the relationship type.
  EXPECT_EQ(hv::json::Marshal(Relation{}).value(), "{}");
  // Unlike the JSON, this form keeps empty fields and shows an empty list as "[]".
  EXPECT_EQ(hv::Sprintf("%+v", host),
            "{Name:HV<1> EndpointID: PartnerID: ClientID: SiteID: ProbeEndpointID: UniqueID:H RelationshipType:Host "
            "RelatedTo:[{Name:g EndpointID:e PartnerID:p ClientID:c SiteID:s ProbeEndpointID:pe UniqueID:u "
            "RelationshipType:Guest RelatedTo:[]}]}");
}

// --- Fetch over a RelationsInfo -------------------------------------------------------

class NullInfo final : public hv::relations::RelationsInfo {
 public:
  // Succeeds with a null pointer, which is neither a record nor an error.
  hv::Result<std::shared_ptr<Relation>> GetRelationsData() override { return std::shared_ptr<Relation>(); }
};

TEST(RelationsFetch, NoRecordWithoutErrorIsAnError) {
  auto service = hv::relations::NewRelations(std::make_shared<NullInfo>());
  auto report = service->Fetch();
  // Fetch has to turn the null record into an error of its own rather than read through it.
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().Text(), "no data found for relations");
}

}  // namespace
