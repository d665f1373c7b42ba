// The collectors on generated hosts of both kinds, the fault guard around each step, and the
// pieces that cut identifiers out of WMI paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "lib/runtime/logger/logger.h"
#include "sim/generator.h"
#include "src/inventory/strings.h"
#include "tests/src/inventory/inventory_env.h"

namespace hv::inventory::testing {
namespace {

// Takes the options by value and unwraps the generator's result, so a test states only what
// differs from the defaults. A failed generation is recorded against the calling test.
std::shared_ptr<const sim::Host> Generated(sim::GeneratorOptions options) {
  auto host = sim::GenerateHost(options);
  EXPECT_TRUE(host.ok());
  return *host;
}

// One Fetch on sixty generated machines. What holds for each guest is checked inside the loop.
// What just some guests have, such as checkpoints or replication, is counted there and compared
// with a lower bound after it, so the checks do not depend on the exact mix the generator draws.
TEST(GeneratedHostTest, EveryMachineIsDescribedThroughTheCurrentNamespace) {
  sim::GeneratorOptions options;
  options.vm_count = 60;
  options.iscsi_targets = 3;
  InventoryEnv env(Generated(options));
  auto report = env.service->Fetch();
  ASSERT_TRUE(report.ok()) << report.error().Text();
  ASSERT_EQ(report->Guests.size(), 60u);
  // The cluster and storage parts are optional and are dereferenced right below, so the test has
  // to stop here when one is missing.
  ASSERT_TRUE(report->Host && report->Host->Cluster && report->Host->Storage);
  EXPECT_EQ(report->Host->Cluster->CSVs.size(), 2u);
  ASSERT_EQ(report->Host->Storage->ISCSIs.size(), 3u);
  EXPECT_EQ(report->Host->Storage->ISCSIs[2].Status, "Inactive");
  // at(0) throws on an empty LUN list, where operator[] would read past its end.
  EXPECT_EQ(report->Host->Storage->ISCSIs[0].LUNs.at(0).NoOfPartition, 1);
  int running = 0, with_checkpoints = 0, with_vlan = 0, replicated = 0;
  for (const auto& g : report->Guests) {
    EXPECT_EQ(g.Disks.size(), 1u);
    EXPECT_FALSE(g.VMGeneration.empty()) << g.GuestName;
    EXPECT_TRUE(g.Memory.has_value()) << g.GuestName;
    EXPECT_EQ(g.IntegrationServices.size(), 6u);
    EXPECT_EQ(g.SnapshotsCount, static_cast<int>(g.SnapshotsList.size()));
    // Operating system data, processor count, disk consumption and addresses are required of
    // guests in state "2", the ones counted as running. A guest in another state may lack them
    // without failing the test.
    if (g.VMState == "2") {
      ++running;
      EXPECT_TRUE(g.OS.has_value()) << g.GuestName;
      EXPECT_GT(g.NoOfvCPU, 0);
      EXPECT_GT(g.Disks[0].ConsumptionInBytes, 0u);
      ASSERT_FALSE(g.Networks.empty()) << g.GuestName;
      EXPECT_FALSE(g.Networks[0].IPv4.empty());
      // The comparison adds 0 or 1, so with_vlan counts adapters and not machines: a guest with
      // two tagged adapters adds 2.
      for (const auto& n : g.Networks) with_vlan += n.VlanID != 0;
    }
    if (!g.SnapshotsList.empty()) {
      ++with_checkpoints;
      for (const auto& s : g.SnapshotsList) EXPECT_GT(s.SizeInBytes, 0) << g.GuestName << " " << s.Name;
    }
    replicated += !g.Replications.empty();
  }
  EXPECT_GT(running, 30);
  EXPECT_GT(with_checkpoints, 10);
  EXPECT_GT(with_vlan, 0);
  EXPECT_GT(replicated, 0);
  for (const auto& line : env.errors()) {
    // Only the expected, per-machine gaps: no fault, no failing query.
    EXPECT_EQ(line.find("PanicRecovered"), std::string::npos) << line;
    EXPECT_EQ(line.find("Invalid"), std::string::npos) << line;
  }
}

// With the current namespace switched off, data can come just from the legacy one. Guests, switch
// names, disk paths and checkpoint sizes must still be found, while guest addresses stay empty and
// the report has no cluster part.
TEST(GeneratedHostTest, ALegacyOnlyHostTakesTheLegacyPaths) {
  sim::GeneratorOptions options;
  options.vm_count = 30;
  options.current_namespace = false;
  options.legacy_namespace = true;
  options.cluster = false;
  InventoryEnv env(Generated(options));
  auto report = env.service->Fetch();
  ASSERT_TRUE(report.ok()) << report.error().Text();
  ASSERT_EQ(report->Guests.size(), 30u);
  EXPECT_FALSE(report->Host->Cluster.has_value());
  int snapshots = 0, switched = 0;
  for (const auto& g : report->Guests) {
    for (const auto& n : g.Networks) {
      // Both address families must be empty for each adapter on this host, in contrast to the test
      // above, which requires an IPv4 address of running guests.
      EXPECT_TRUE(n.IPv4.empty() && n.IPv6.empty());
      switched += !n.VSwitchName.empty();
    }
    for (const auto& s : g.SnapshotsList) {
      ++snapshots;
      EXPECT_GT(s.SizeInBytes, 0) << g.GuestName;
    }
    if (g.VMState == "2") {
      EXPECT_FALSE(g.Disks[0].DiskPath.empty()) << g.GuestName;
    }
  }
  EXPECT_GT(snapshots, 0);
  EXPECT_GT(switched, 0);
}

// The host has no WMI namespace at all, so listing the machines fails. Without that list there is
// nothing to report on, and Fetch returns an error instead of an empty report. The text is
// compared whole: the repeated word and the double space belong to it, and it ends with the
// failure on the legacy namespace.
TEST(InventoryServiceTest, FailingToListTheMachinesFailsTheReport) {
  auto host = sim::Host::Parse(R"({"hostName": "X", "wmi": {}})");
  ASSERT_TRUE(host.ok());
  InventoryEnv env(*host);
  auto report = env.service->Fetch();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error().Text(),
            "failed to collect guest info; error error while fetching GetVMs; error:  failed to get vm data; error "
            "Invalid namespace: root\\virtualization");
}

// A query client that faults (throws) on queries whose text contains a marker.
class FaultingClient final : public wmi::QueryClient {
 public:
  FaultingClient(std::shared_ptr<wmi::QueryClient> inner, std::string marker)
      : inner_(std::move(inner)), marker_(std::move(marker)) {}
  // Throws instead of returning an error Result, because the guard under test deals with
  // exceptions and a returned error would take the ordinary failure path. The search is
  // case-sensitive and looks at the query text, not the namespace. Queries without the marker
  // reach the inner client unchanged, so the other steps still get real rows.
  Result<std::vector<wmi::Row>> Query(std::string_view ns, std::string_view wql) override {
    if (wql.find(marker_) != std::string_view::npos) throw std::out_of_range("index out of range [0] with length 0");
    return inner_->Query(ns, wql);
  }

 private:
  std::shared_ptr<wmi::QueryClient> inner_;
  std::string marker_;
};

// Collects what the logger writes and counts the writes, which lets a test compare the number of
// lines with the number of records.
class CaptureLogWriter final : public io::Writer {
 public:
  Error Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    text_.append(data);
    ++writes_;
    return Error();
  }
  // Returns a copy made under the lock, so the caller can search it while logging goes on.
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // The logger writes each record with one write.
  int writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }

 private:
  // Guards text_ and writes_, which change together in Write. The two getters lock separately, so
  // their results are sure to match only once nothing writes any more; the test that compares them
  // detaches the writer first.
  std::mutex mu_;
  std::string text_;
  int writes_ = 0;
};

// Runs a full Fetch per case with one kind of query faulting. The report must still succeed with
// all five guests of the demo host, and the log must name the step that faulted.
TEST(FaultGuardTest, AFaultInAStepLeavesThatFieldEmptyAndIsLoggedOnceWithItsName) {
  struct Case {
    const char* marker;     // part of the query that faults
    const char* collector;  // the guard's name
  };
  // A marker has to match the query's text exactly, which is why some rows say FROM and others
  // from. If no query contained it, nothing would throw and the log check would fail.
  // guestNetworkData appears twice because two different queries run under that one guard.
  const Case cases[] = {
      {"FROM Msvm_Processor", "guestNoOfCPUData"},
      {"FROM Msvm_MemorySettingData", "guestMemoryData"},
      {"FROM Msvm_KvpExchangeComponent", "guestOSData"},
      {"VirtualSystemSubType FROM", "guestGenerationData"},
      {"FROM Msvm_LogicalDisk", "guestDiskAllocatedSpaceData"},
      {"from Msvm_StorageAllocationSettingData", "guestDiskPathData"},
      {"ReplicationMode FROM", "guestReplicationData"},
      {"FROM Msvm_SyntheticEthernetPort", "guestNetworkData"},
      {"FROM Msvm_HeartbeatComponentSettingData", "guestIntegrationServicesData"},
      {"Checkpoint settings", "guestSnapshotData"},
      {"FROM MSCluster_Cluster", "hostClusterData"},
      {"FROM MSiSCSI_ConnectionStatistics", "hostStorageData"},
      {"from Msvm_EthernetPortAllocationSettingData", "guestNetworkData"},
  };
  auto demo = sim::CurrentHost();
  ASSERT_TRUE(demo.ok());
  for (const Case& c : cases) {
    auto capture = std::make_shared<CaptureLogWriter>();
    // The guard's record is looked for in the process-wide logger, which outlives the loop, so
    // each case installs a fresh capture and cannot match a record of the case before it.
    logger::Get()->SetWriter(capture);
    auto client = std::make_shared<FaultingClient>(
        std::make_shared<sim::SimQueryClient>(*demo, [](std::chrono::steady_clock::time_point) {}), c.marker);
    InventoryEnv env(*demo, client);
    auto report = env.service->Fetch();
    ASSERT_TRUE(report.ok()) << c.marker;
    EXPECT_EQ(report->Guests.size(), 5u) << c.marker;
    const std::string log = capture->text();
    // For the first row the log must contain "PanicRecovered panic occurred while collecting
    // guestNoOfCPUData, error index out of range [0] with length 0 , stacktrace ". The middle part
    // is the text of the exception thrown by FaultingClient, and the blank before the comma is
    // part of the match.
    EXPECT_NE(log.find("PanicRecovered panic occurred while collecting " + std::string(c.collector) +
                       ", error index out of range [0] with length 0 , stacktrace "),
              std::string::npos)
        << c.marker << "\n" << log;
    // The step that faulted logs nothing more.
    for (const auto& line : env.errors()) EXPECT_EQ(line.find("index out of range"), std::string::npos) << line;
  }
  // Detaches the last capture, so that later tests in this process do not log into it.
  logger::Get()->SetWriter(nullptr);
}

// What a guest writes into its exchange items reaches the log only cut and escaped: a line
// break with a forged record behind it stays inside the one record, and a megabyte item
// gives a record of bounded size.
TEST(GuestDataInTheLogTest, AGuestsExchangeItemsCannotForgeARecordNorBloatOne) {
  const std::string vm_id = "5C1E7A3B-9D2F-4E6A-8B1C-3F0D2E4A6B81";  // running, with exchange items
  // The text after the first line break has the shape of a log record of its own. Written
  // unescaped, it would start a new line in the log.
  const std::string forged =
      "<INSTANCE><PROPERTY NAME=\"Name\"><VALUE>Motd</VALUE></PROPERTY><PROPERTY NAME=\"Data\"><VALUE>hi\n"
      "2026/12/16 00:00:00.000000 HV01 hyperv-plugin  cmd/main.go:1: FATAL  forged\r\n</VALUE></PROPERTY></INSTANCE>";
  // The tags take 121 bytes and the filler 1048376, so the item has 1048497 bytes, just under 1
  // MiB (1048576).
  const std::string huge = "<INSTANCE><PROPERTY NAME=\"Name\"><VALUE>Blob</VALUE></PROPERTY><PROPERTY NAME=\"Data\">"
                           "<VALUE>" + std::string((1 << 20) - 200, 'b') + "</VALUE></PROPERTY></INSTANCE>";
  // The last two arguments make a malformed fixture throw and allow comments in it. The items are
  // replaced in this parsed copy, so the fixture on disk stays as it is.
  auto doc = nlohmann::ordered_json::parse(
      std::ifstream(std::string(HV_SOURCE_DIR) + "/tests/fixtures/inventory/odd_guests.json"), nullptr, true, true);
  // operator[] on a missing key of this mutable document inserts null, and looping over null does
  // nothing. A renamed class or machine in the fixture would therefore pass unnoticed without this
  // flag.
  bool found = false;
  for (auto& k : doc["wmi"]["root\\virtualization\\v2"]["Msvm_KvpExchangeComponent"]["instances"]) {
    if (k["SystemName"] != vm_id) continue;
    k["GuestIntrinsicExchangeItems"] = std::vector<std::string>{forged, huge};
    found = true;
  }
  ASSERT_TRUE(found);
  auto host = sim::Host::FromJson(doc, "odd guests, hostile items");
  ASSERT_TRUE(host.ok()) << host.error().Text();

  auto capture = std::make_shared<CaptureLogWriter>();
  std::shared_ptr<logger::Log> log = logger::Get();
  log->SetWriter(capture);
  CaptureWriter out;
  auto client = std::make_shared<sim::SimQueryClient>(*host, [](std::chrono::steady_clock::time_point) {});
  // Built directly on the process-wide logger, because the cutting and escaping are judged on the
  // bytes that reach its writer. out is handed over by address and is declared earlier, so it
  // outlives guests.
  auto guests = NewGuestInfo(log, "txn-1", repositories::NewWMIRepo(log, "txn-1", client),
                                 sim::NewSimFileSystem(*host), &out);
  auto list = guests->GetGuestInfo();
  log->SetWriter(nullptr);
  ASSERT_TRUE(list.ok()) << list.error().Text();

  const std::string text = capture->text();
  std::vector<std::string> lines;
  // Cuts the log at line breaks. Text left over without a closing line break is a failure, since a
  // record has to end its line.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // One line per record, and no line that the guest made.
  EXPECT_EQ(static_cast<int>(lines.size()), capture->writes());
  std::vector<std::string> os_lines;
  for (const std::string& line : lines) {
    EXPECT_FALSE(line.starts_with("2026/12/16 00:00:00.000000 HV01")) << line.substr(0, 300);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line.substr(0, 300);
    if (line.find("unableToFetchOS") != std::string::npos && line.find(vm_id) != std::string::npos) os_lines.push_back(line);
  }
  ASSERT_EQ(os_lines.size(), 1u) << text.substr(0, 2000);
  const std::string& os = os_lines[0];
  // The expected text is the forged item up to and including "hi", then a backslash and the letter
  // n, then the forged timestamp, all in the same line.
  EXPECT_NE(os.find("os data not found in GuestIntrinsicExchangeItems; data is [" +
                    forged.substr(0, forged.find("hi\n") + 2) + "\\n2026/12/16 00:00:00.000000 HV01"),
            std::string::npos)
      << os.substr(0, 600);
  EXPECT_NE(os.find("forged\\r\\n</VALUE>"), std::string::npos) << os.substr(0, 600);
  // 4096 bytes of escaped data, plus room for the record's prefix, the message and the note on
  // what was left out.
  EXPECT_LT(os.size(), 4096u + 400u);
  const std::size_t whole = forged.size() + 1 + huge.size() + 2;  // items, blank, brackets
  // The limit counts escaped bytes, and each line break or carriage return takes two. The forged
  // item has three of them, so 4096 shown bytes stand for 4093 original ones. Of 201 + 1 + 1048497
  // + 2 = 1048701 bytes, the note must then report 1044608 as left out.
  const std::size_t shown_items = 4096 - std::count_if(forged.begin(), forged.end(), [](char c) { return c == '\n' || c == '\r'; });
  EXPECT_TRUE(os.ends_with("...[" + std::to_string(whole - shown_items) + " bytes left out]")) << os.substr(os.size() - 100);
}

TEST(NetworkTest, AddressKindsAndInvalidAddressesOnStandardOutput) {
  CaptureWriter out;
  struct Case {
    const char* text;
    bool v4, v6;
  };
  // An IPv4-mapped IPv6 address counts as both kinds. A leading zero in an octet, a zone suffix
  // and an empty text make an address invalid.
  const Case cases[] = {{"10.0.0.1", true, false},  {"fe80::1", false, true},    {"::ffff:10.0.0.1", true, true},
                        {"10.0.0.01", false, false}, {"fe80::1%12", false, false}, {"", false, false}};
  for (const Case& c : cases) {
    auto [v4, v6] = checkIPAddressType(c.text, out);
    EXPECT_EQ(v4, c.v4) << c.text;
    EXPECT_EQ(v6, c.v6) << c.text;
  }
  // An address comes from the guest: a line break in it does not start a line of its own.
  EXPECT_EQ(checkIPAddressType("10.0.0.1\nforged", out), std::make_pair(false, false));
  // Valid addresses print nothing; the invalid ones appear in call order, one line each, the empty
  // one included.
  EXPECT_EQ(out.text(),
            "Invalid IP Address: 10.0.0.01\nInvalid IP Address: fe80::1%12\nInvalid IP Address: \n"
            "Invalid IP Address: 10.0.0.1\\nforged\n");
}

TEST(SnapshotTest, ParentKeysAndPostOrder) {
  EXPECT_EQ(parentKey(""), "");
  // The key is what follows the last colon, without the closing quote. The last colon wins even
  // when it comes after a quote, as the a:b"c:d case shows, and a text with neither is returned
  // whole.
  EXPECT_EQ(parentKey(R"(\\HV01\root\virtualization\v2:Msvm_VirtualSystemSettingData.InstanceID="Microsoft:AB-1")"), "AB-1");
  EXPECT_EQ(parentKey("no-colon-no-quote"), "no-colon-no-quote");
  EXPECT_EQ(parentKey(R"(a:b"c:d)"), "d");

  report::Snapshot d{"D"}, b{"B"}, c{"C"}, a{"A"};
  // Children are stored by value, so b must get d before a copies b. The tree is A with children B
  // and C, and D below B. Children come before their parent in the flat list, and the entries lose
  // their own child lists, so no snapshot appears twice.
  b.ChildSnapshots = {d};
  a.ChildSnapshots = {b, c};
  std::vector<std::string> names;
  for (const auto& s : getSnapshotList({a})) {
    names.push_back(s.Name);
    EXPECT_TRUE(s.ChildSnapshots.empty());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"D", "B", "C", "A"}));
}

TEST(SnapshotTest, ASnapshotWithoutIdentifierHasNoChildren) {
  // An empty identifier and an empty parent: the snapshot's identifier is the key of the top
  // level, which must not make the other top-level snapshots its children.
  auto log = std::make_shared<hv::testing::RecordingLog>();
  // Repository and file system are null: relation and buildRelation are called on rows prepared
  // here.
  snapshot collector({nullptr, log, "txn"}, nullptr);
  std::vector<snapshotInfo> infos(3);
  infos[0].SnapshotName = "no id";
  infos[1].SnapshotName = "second";
  infos[1].SnapshotID = "S2";
  infos[2].SnapshotName = "child of second";
  infos[2].SnapshotID = "S3";
  infos[2].Parent = R"(\\HV\root\virtualization:Msvm_VirtualSystemSettingData.InstanceID="Microsoft:S2")";
  // Groups the rows by parent key: "no id" and "second" under the empty key, "child of second"
  // under "S2". Looking up children by the empty identifier would return the top-level group, in
  // which "no id" would find itself.
  const parentMap map = collector.relation(infos);
  auto tree = collector.buildRelation(map.at(""), map, "VM");
  ASSERT_EQ(tree.size(), 2u);
  EXPECT_EQ(tree[0].Name, "no id");
  EXPECT_TRUE(tree[0].ChildSnapshots.empty());
  EXPECT_EQ(tree[1].Name, "second");
  ASSERT_EQ(tree[1].ChildSnapshots.size(), 1u);
  EXPECT_EQ(tree[1].ChildSnapshots[0].Name, "child of second");
  EXPECT_TRUE(log->records().empty());
}

TEST(SnapshotTest, ALegacySnapshotWithoutColonInItsInstanceIDIsKeptAloneAndLoggedOnce) {
  // Legacy host only: the checkpoint query fails and the legacy path runs. "ODD" cannot be
  // placed; "Microsoft:" has an empty identifier after the colon.
  auto host = sim::Host::Parse(R"({"hostName": "HV", "wmi": {"root\\virtualization": {
    "Msvm_VirtualSystemSettingData": {
      "properties": ["InstanceID", "SystemName", "ElementName", "CreationTime", "Parent", "Description"],
      "instances": [
        {"InstanceID": "Microsoft:S1", "SystemName": "VM1", "ElementName": "first",
         "CreationTime": "20110301120000.000000+000", "Description": "Snapshot settings for the virtual machine."},
        {"InstanceID": "ODD", "SystemName": "VM1", "ElementName": "odd",
         "CreationTime": "20110301130000.000000+000", "Description": "Snapshot settings for the virtual machine."},
        {"InstanceID": "Microsoft:S2", "SystemName": "VM1", "ElementName": "second",
         "CreationTime": "20110301140000.000000+000",
         "Parent": "\\\\HV\\root\\virtualization:Msvm_VirtualSystemSettingData.InstanceID=\"Microsoft:S1\"",
         "Description": "Snapshot settings for the virtual machine."},
        {"InstanceID": "Microsoft:", "SystemName": "VM1", "ElementName": "empty",
         "CreationTime": "20110301150000.000000+000", "Description": "Snapshot settings for the virtual machine."},
        {"InstanceID": "Microsoft:S3", "SystemName": "VM1", "ElementName": "third",
         "CreationTime": "20110301160000.000000+000", "Description": "Snapshot settings for the virtual machine."}
      ]},
    "Msvm_VirtualSystemGlobalSettingData": {
      "properties": ["SystemName", "SnapshotDataRoot"],
      "instances": [{"SystemName": "VM1", "SnapshotDataRoot": "D:\\VM1"}]}}},
    "files": {"D:\\VM1\\Snapshots\\S1.xml": 100, "D:\\VM1\\Snapshots\\S2.xml": 20,
              "D:\\VM1\\Snapshots\\S3.bin": 3, "D:\\VM1\\Snapshots\\ODD.xml": 4000}})");
  ASSERT_TRUE(host.ok()) << host.error().Text();
  auto log = std::make_shared<hv::testing::RecordingLog>();
  auto client = std::make_shared<sim::SimQueryClient>(*host, [](std::chrono::steady_clock::time_point) {});
  snapshot collector({repositories::NewWMIRepo(log, "txn", client), log, "txn"},
                     sim::NewSimFileSystem(*host));
  // The identifier is all that is set on the guest; it equals the SystemName of the rows above.
  report::Guest guest;
  guest.InstanceID = "VM1";
  auto step = collector.Get(guest);
  ASSERT_TRUE(step.ok()) << step.error.Text();
  const std::vector<report::Snapshot>& tree = step.value;

  struct Expected {
    const char* name;
    const char* id;
    std::int64_t size;
    std::size_t children;
  };
  // Top-level rows in input order; "second" is missing because its Parent puts it below "first".
  // Sizes come from the files named after the identifier: 100 for S1, without the 20 of its child
  // S2, and 3 for S3. "odd" stays at 0 although ODD.xml has 4000 bytes, since it has no identifier
  // to look a file up by.
  const Expected expected[] = {{"first", "S1", 100, 1}, {"odd", "", 0, 0}, {"empty", "", 0, 0}, {"third", "S3", 3, 0}};
  ASSERT_EQ(tree.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const report::Snapshot& s = tree[i];
    EXPECT_EQ(s.Name, expected[i].name);
    EXPECT_EQ(s.ID, expected[i].id) << s.Name;
    EXPECT_EQ(s.SizeInBytes, expected[i].size) << s.Name;
    EXPECT_EQ(s.ChildSnapshots.size(), expected[i].children) << s.Name;
  }
  EXPECT_EQ(tree[0].ChildSnapshots[0].Name, "second");
  // Four top-level snapshots and one child.
  EXPECT_EQ(getSnapshotList(tree).size(), 5u);  // every row once

  const std::vector<std::string> lines = log->messages("ERROR");
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0],
            "SnapshotWithoutIdentifier snapshot odd of vm id VM1 has no identifier in its InstanceID ODD; it is kept "
            "without children and size");
  EXPECT_EQ(lines[1],
            "SnapshotWithoutIdentifier snapshot empty of vm id VM1 has no identifier in its InstanceID Microsoft:; it "
            "is kept without children and size");
}

TEST(StringsTest, SplitAndReplace) {
  // Empty parts are kept, and an empty text gives one empty part, not none.
  EXPECT_EQ(Split("a:b::c", ':'), (std::vector<std::string_view>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ':'), (std::vector<std::string_view>{""}));
  EXPECT_EQ(LastPart("Microsoft:Hyper-V:SubType:2", ':'), "2");
  EXPECT_EQ(LastPart("", ':'), "");
  // Three backslashes become six: the inserted text is not searched again, or the replacement,
  // which contains the pattern, would never come to an end.
  EXPECT_EQ(ReplaceAll(R"(a\b\\c)", "\\", "\\\\"), R"(a\\b\\\\c)");
}

}  // namespace
}  // namespace hv::inventory::testing
