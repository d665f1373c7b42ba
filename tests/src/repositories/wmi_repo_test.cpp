/*
 * Checks the repository's WMI operations against a fake client that answers from a table and
 * records its calls, so no real WMI service is needed. The tests fix the exact query text, the
 * order in which namespaces are tried, and the rows, error and log records that a failure leaves
 * behind. Answers must be set up before the operation runs; a pair that was not set up fails as an
 * invalid namespace, which is how many cases force a fallback. Most tests go through a repository
 * built by NewWMIRepo, while the last calls executeWMIQuery directly to pin the rule for choosing
 * between two namespaces.
 */
#include "src/repositories/wmi_repo.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/src/repositories/fakes.h"

namespace hv::repositories {
namespace {

using hv::testing::FakeQueryClient;
using hv::testing::MakeRow;
using hv::testing::RecordingLog;
using wmi::Value;
using Call = FakeQueryClient::Call;

// The fake looks namespaces up by their exact text, so the separator counts: root/WMI and
// root/CIMV2 use a forward slash, the other three a back-slash.
const std::string kV2 = "root\\virtualization\\v2";
const std::string kV1 = "root\\virtualization";
const std::string kCluster = "root\\MSCluster";
const std::string kWMI = "root/WMI";
const std::string kCIMV2 = "root/CIMV2";

// One operation with the calls it must make. `call` passes on just the error, as no rows arrive
// when each query fails. `primary` and `fallback` may be equal, and then the same query is
// expected twice in that namespace.
struct OperationCase {
  std::function<Error(WMIRepo&)> call;
  const WmiQuery& query;
  std::string text;  // the query's text filled with the call's argument
  std::string primary;
  std::string fallback;
};

// Every operation against a client where every query fails: each runs its query from the
// query table, filled with its argument, in its primary namespace and then once in its
// fallback namespace (the namespaces written out here, as the repository must use them).
TEST(WMIRepo, EveryOperationsQueryAndNamespaces) {
  const std::string id = "5C1E-42";
  // A raw string, so both back-slashes reach the repository. The expected text takes the argument
  // unchanged: an operation that escaped or quoted it again would fail the comparison.
  const std::string kGuestPattern = R"(Microsoft:GUEST\\ab)";
  const std::string kQuotedPort = "\"port\"";
  const std::string kVolume = R"(\\\\?\\Volume{1})";
  // The order of the last two columns matters: GetVLANv1 starts in v1 and falls back to v2, the
  // reverse of GetMsvmComputerSystem. GetMsvm_EmulatedEthernetPort lists the synthetic query
  // alone, because its failure ends the call before the emulated query is sent. Some lambdas hold
  // references to the strings above, which outlive the loop.
  const OperationCase cases[] = {
      {[](WMIRepo& r) { return r.GetMsvmComputerSystem().error; }, wql::kComputerSystem, Sprintf(wql::kComputerSystem.format), kV2, kV1},
      {[](WMIRepo& r) { return r.GetMsvmComputerSystemForHost().error; }, wql::kComputerSystemForHost, Sprintf(wql::kComputerSystemForHost.format), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmComputerSystemReplicationMode(id).error; }, wql::kReplicationMode, Sprintf(wql::kReplicationMode.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvm_ReplicationRelationship(id).error; }, wql::kReplicationRelationship, Sprintf(wql::kReplicationRelationship.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvm_ReplicationSettingData(id).error; }, wql::kReplicationSettingData, Sprintf(wql::kReplicationSettingData.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmKvpExchangeComponent(id).error; }, wql::kKvpExchangeComponent, Sprintf(wql::kKvpExchangeComponent.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmVirtualSystemSettingData(id).error; }, wql::kVirtualSystemSettingData, Sprintf(wql::kVirtualSystemSettingData.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmMemorySettingData(id).error; }, wql::kMemorySettingData, Sprintf(wql::kMemorySettingData.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmProcessorData(id).error; }, wql::kProcessorData, Sprintf(wql::kProcessorData.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmLogicalDisk(id).error; }, wql::kLogicalDisk, Sprintf(wql::kLogicalDisk.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetMsvmStorageAllocationSettingData(id).error; }, wql::kStorageAllocationSettingData, Sprintf(wql::kStorageAllocationSettingData.format, id), kV2, kV2},
      {[&](WMIRepo& r) { return r.GetMsvmResourceAllocationSettingData(id).error; }, wql::kResourceAllocationSettingData, Sprintf(wql::kResourceAllocationSettingData.format, id), kV1, kV1},
      {[&](WMIRepo& r) { return r.GetMsvm_EmulatedEthernetPort(id, kV1).error; }, wql::kSyntheticEthernetPort, Sprintf(wql::kSyntheticEthernetPort.format, id), kV1, kV1},
      {[&](WMIRepo& r) { return r.GetMsvm_GuestNetworkAdapterConfiguration(kGuestPattern).error; }, wql::kGuestNetworkAdapterConfiguration, Sprintf(wql::kGuestNetworkAdapterConfiguration.format, kGuestPattern), kV2, kV1},
      {[](WMIRepo& r) { return r.GetMsvm_EthernetPortAllocationSettingData("pat").error; }, wql::kEthernetPortAllocationSettingData, Sprintf(wql::kEthernetPortAllocationSettingData.format, "pat"), kV2, kV1},
      {[](WMIRepo& r) { return r.GetMsvm_VirtualEthernetSwitch("sw").error; }, wql::kVirtualEthernetSwitch, Sprintf(wql::kVirtualEthernetSwitch.format, "sw"), kV2, kV1},
      {[](WMIRepo& r) { return r.GetNetworkPortSettingData("00155D010203").error; }, wql::kNetworkPortSettingData, Sprintf(wql::kNetworkPortSettingData.format, "00155D010203"), kV2, kV1},
      {[](WMIRepo& r) { return r.GetLegacyNetworkPortSettingData("00155D010203").error; }, wql::kLegacyNetworkPortSettingData, Sprintf(wql::kLegacyNetworkPortSettingData.format, "00155D010203"), kV2, kV1},
      {[](WMIRepo& r) { return r.GetVLANv2("key").error; }, wql::kVlanV2, Sprintf(wql::kVlanV2.format, "key"), kV2, kV2},
      {[&](WMIRepo& r) { return r.GetVLANv1(kQuotedPort).error; }, wql::kVlanV1, Sprintf(wql::kVlanV1.format, kQuotedPort), kV1, kV2},
      {[&](WMIRepo& r) { return r.GetvSwitchPortV1(kQuotedPort).error; }, wql::kSwitchPortV1, Sprintf(wql::kSwitchPortV1.format, kQuotedPort), kV1, kV1},
      {[](WMIRepo& r) { return r.GetvSwitchV1("sw").error; }, wql::kSwitchV1, Sprintf(wql::kSwitchV1.format, "sw"), kV1, kV1},
      {[&](WMIRepo& r) { return r.GetSnapshot(id).error; }, wql::kSnapshot, Sprintf(wql::kSnapshot.format, id), kV2, kV1},
      {[&](WMIRepo& r) { return r.GetSnapshotFor2k8(id).error; }, wql::kSnapshotFor2k8, Sprintf(wql::kSnapshotFor2k8.format, id), kV1, kV1},
      {[&](WMIRepo& r) { return r.GetSnapshotPath2k8(id).error; }, wql::kSnapshotPath2k8, Sprintf(wql::kSnapshotPath2k8.format, id), kV1, kV1},
      {[](WMIRepo& r) { return r.GetCluster().error; }, wql::kCluster, Sprintf(wql::kCluster.format), kCluster, kCluster},
      {[](WMIRepo& r) { return r.GetClusterNode().error; }, wql::kClusterNode, Sprintf(wql::kClusterNode.format), kCluster, kCluster},
      {[](WMIRepo& r) { return r.GetClusterResource().error; }, wql::kClusterResource, Sprintf(wql::kClusterResource.format), kCluster, kCluster},
      {[](WMIRepo& r) { return r.GetCSV().error; }, wql::kClusterSharedVolume, Sprintf(wql::kClusterSharedVolume.format), kCluster, kCluster},
      {[&](WMIRepo& r) { return r.GetWin32Volume(kVolume).error; }, wql::kWin32Volume, Sprintf(wql::kWin32Volume.format, kVolume), kCIMV2, kCIMV2},
      {[](WMIRepo& r) { return r.GetISCSITargetStatus("iqn.x").error; }, wql::kIscsiTargetStatus, Sprintf(wql::kIscsiTargetStatus.format, "iqn.x"), kWMI, kWMI},
      {[](WMIRepo& r) { return r.GetISCSILunDiskDetails("DISK&VEN").error; }, wql::kIscsiLunDiskDetails, Sprintf(wql::kIscsiLunDiskDetails.format, "DISK&VEN"), kCIMV2, kCIMV2},
      {[](WMIRepo& r) { return r.GetISCSILunDiskPartitions(3).error; }, wql::kIscsiLunDiskPartitions, Sprintf(wql::kIscsiLunDiskPartitions.format, 3), kCIMV2, kCIMV2},
  };
  // 33 single-query operations here; GetMsvmIntegrationServices has its own test below.
  EXPECT_EQ(std::size(cases), 33u);
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.query.operation);
    // Where the caller picks the namespace, the table has no fixed pair to compare; the recorded
    // calls below still check which one was used.
    if (!c.query.caller_namespace) {
      EXPECT_EQ(c.query.primary, c.primary);
      EXPECT_EQ(c.query.fallback, c.fallback);
    }
    // A new client per case keeps `calls` down to one operation's queries, so the comparison below
    // can be exact.
    auto client = std::make_shared<FakeQueryClient>();
    auto log = std::make_shared<RecordingLog>();
    auto repo = NewWMIRepo(log, "txn", client);
    Error err = c.call(*repo);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.Text(), "no such namespace " + c.fallback);  // the second error is returned
    // Comparing the whole list also rules out a third attempt or a swapped order. Where both
    // namespaces are the same, the error text cannot tell the attempts apart, but this list shows
    // that both were made.
    EXPECT_EQ(client->calls, (std::vector<Call>{{c.primary, c.text}, {c.fallback, c.text}}));
  }
}

TEST(WMIRepo, IntegrationServicesQueriesEveryClassAndLogsEachFailure) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto repo = NewWMIRepo(log, "txn-1", client);
  auto [records, err] = repo->GetMsvmIntegrationServices("ID");
  // The call succeeds although each class failed: such failures show in the log and not in the
  // returned error.
  EXPECT_TRUE(err.ok());
  EXPECT_TRUE(records.empty());
  // 6 classes tried in 2 namespaces make 12 calls. A class is logged once, after its fallback has
  // failed too, which makes 6 records rather than 12.
  ASSERT_EQ(client->calls.size(), 12u);
  ASSERT_EQ(log->records().size(), 6u);
  const auto& classes = getServiceClasses();
  ASSERT_EQ(classes.size(), 6u);
  EXPECT_EQ(classes[0], "Msvm_HeartbeatComponentSettingData");
  EXPECT_EQ(classes[5], "Msvm_GuestServiceInterfaceComponentSettingData");
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const std::string q = Sprintf(wql::kIntegrationServices.format, classes[i], "ID");
    // Calls come in pairs: class 0 owns calls 0 and 1, class 5 owns 10 and 11. A class's fallback
    // therefore runs before the next class starts.
    EXPECT_EQ(client->calls[2 * i], (Call{kV2, q}));
    EXPECT_EQ(client->calls[2 * i + 1], (Call{kV1, q}));
    EXPECT_EQ(log->records()[i].level, "ERROR");
    EXPECT_EQ(log->records()[i].txn, "txn-1");
    // The text ends with v1 because the error logged is that of the second attempt.
    EXPECT_EQ(log->records()[i].message, "unableToFetchIntegrationServices error while fetching integration services for "
                                       "class " + classes[i] + " and vm id ID; error no such namespace " + kV1);
  }
}

TEST(WMIRepo, IntegrationServicesKeepsClassesThatAnswerInOrder) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto q = [](const char* cls) { return Sprintf(wql::kIntegrationServices.format, cls, "ID"); };
  // Shutdown is set up first but expected last, so the order of the records has to come from the
  // class list. It answers in v1 alone: its first query fails, the fallback succeeds and nothing
  // is logged for it.
  client->Answer(kV1, q("Msvm_ShutdownComponentSettingData"),
                 {MakeRow({{"ElementName", Value::String("Shutdown")}, {"EnabledState", Value::Int(2)}})});
  client->Answer(kV2, q("Msvm_HeartbeatComponentSettingData"),
                 {MakeRow({{"ElementName", Value::String("Heartbeat")}, {"EnabledState", Value::Int(3)}})});
  auto [records, err] = NewWMIRepo(log, "t", client)->GetMsvmIntegrationServices("ID");
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(records, (std::vector<entities::MsvmIntegrationServices>{{"Heartbeat", 3}, {"Shutdown", 2}}));
  // 6 classes less the 2 that answered.
  EXPECT_EQ(log->records().size(), 4u);
}

TEST(WMIRepo, EmulatedPortFailureOfSecondQueryKeepsSyntheticPorts) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  const std::string synthetic = Sprintf(wql::kSyntheticEthernetPort.format, "VM");
  const std::string emulated = Sprintf(wql::kEmulatedEthernetPort.format, "VM");
  client->Answer(kV2, synthetic,
                 {MakeRow({{"DeviceID", Value::String("d1")},
                           {"PermanentAddress", Value::String("00155D000001")},
                           {"ElementName", Value::String("Network Adapter")},
                           {"SystemName", Value::String("VM")}})});
  // The caller's namespace serves as both primary and fallback here, so this one entry fails both
  // attempts.
  client->Fail(kV2, emulated, Error("emulated failed"));
  auto [records, err] = NewWMIRepo(log, "t", client)->GetMsvm_EmulatedEthernetPort("VM", kV2);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.Text(), "emulated failed");
  // Rows and error come back together; a caller that discards the records on an error would lose
  // the synthetic ports.
  EXPECT_EQ(records,
            (std::vector<entities::MsvmSyntheticEthernetPort>{{"d1", "00155D000001", "Network Adapter", "VM"}}));
  EXPECT_TRUE(log->records().empty());  // a failed second query is not logged here
  // The synthetic query is answered at once and takes 1 call; the emulated one takes 2, both in
  // the caller's namespace.
  EXPECT_EQ(client->calls, (std::vector<Call>{{kV2, synthetic}, {kV2, emulated}, {kV2, emulated}}));
}

TEST(WMIRepo, EmulatedPortFailureOfFirstQueryIsLoggedAndReturnsNothing) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto [records, err] = NewWMIRepo(log, "t", client)->GetMsvm_EmulatedEthernetPort("VM", kV2);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(records.empty());
  // Both calls are the two attempts at the synthetic query. Going on to the emulated query would
  // raise the count.
  EXPECT_EQ(client->calls.size(), 2u);
  ASSERT_EQ(log->records().size(), 1u);
  EXPECT_EQ(log->records()[0].message, "unableToFetchSyntheticPort error while fetching synthetic port for vm id VM; "
                                     "error no such namespace " + kV2);
}

TEST(WMIRepo, BothPortListsInOrder) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  // The null properties are part of the check: they must load without an error, or the call below
  // would not succeed.
  auto port = [](const char* id) {
    return MakeRow({{"DeviceID", Value::String(id)}, {"PermanentAddress", Value::Null()},
                    {"ElementName", Value::Null()}, {"SystemName", Value::Null()}});
  };
  client->Answer(kV2, Sprintf(wql::kSyntheticEthernetPort.format, "VM"), {port("s1"), port("s2")});
  client->Answer(kV2, Sprintf(wql::kEmulatedEthernetPort.format, "VM"), {port("e1")});
  auto [records, err] = NewWMIRepo(log, "t", client)->GetMsvm_EmulatedEthernetPort("VM", kV2);
  EXPECT_TRUE(err.ok());
  // 2 synthetic ports and 1 emulated one; the synthetic list comes first, so the emulated port has
  // index 2.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].DeviceID, "s1");
  EXPECT_EQ(records[2].DeviceID, "e1");
}

// executeWMIQuery's namespace rule.
TEST(ExecuteWMIQuery, FallbackRules) {
  // The query takes no arguments, so its format is already the full text and serves as the key in
  // the fake's table.
  const std::string q(wql::kClusterNode.format);
  // Sets both fields a cluster node loads. The cases below leave State out or give it a text to
  // provoke the two kinds of mismatch.
  auto node = [](const char* name) { return MakeRow({{"Name", Value::String(name)}, {"State", Value::Int(0)}}); };
  struct Case {
    const char* name;
    std::function<void(FakeQueryClient&)> setup;
    // The names left in the output vector, which are checked after a failure as well.
    std::vector<std::string> want_names;
    const char* want_error;  // "" = none
    std::size_t want_calls;
  };
  const Case cases[] = {
      {"primary answers", [&](FakeQueryClient& c) { c.Answer("P", q, {node("p1")}); }, {"p1"}, "", 1},
      {"primary missing, fallback rows only",
       [&](FakeQueryClient& c) { c.Answer("F", q, {node("f1"), node("f2")}); }, {"f1", "f2"}, "", 2},
      {"both fail: second error", [&](FakeQueryClient& c) { c.Fail("P", q, Error("first")); c.Fail("F", q, Error("second")); },
       {"stale"}, "second", 2},
      {"mismatch in primary tries fallback, whose rows replace",
       [&](FakeQueryClient& c) {
         // A row without State is a mismatch, yet it is kept with its Name. The mismatch sends the
         // query to the fallback, whose rows replace p1 instead of being added after it.
         c.Answer("P", q, {MakeRow({{"Name", Value::String("p1")}})});
         c.Answer("F", q, {node("f1")});
       },
       {"f1"}, "", 2},
      {"mismatch in primary, fallback fails before rows: primary rows stay",
       [&](FakeQueryClient& c) {
         // The same mismatch, but the fallback delivers no rows, so p1 survives. The error
         // returned is the fallback's and not the mismatch.
         c.Answer("P", q, {MakeRow({{"Name", Value::String("p1")}})});
         c.Fail("F", q, Error("unreachable"));
       },
       {"p1"}, "unreachable", 2},
      {"conversion failure in fallback keeps its earlier rows",
       [&](FakeQueryClient& c) {
         // A value that cannot be converted ends the loading and f2 is dropped, whereas a row that
         // merely lacks State is kept. The primary was not set up, so its failure accounts for the
         // first of the 2 calls.
         c.Answer("F", q, {node("f1"), MakeRow({{"Name", Value::String("f2")}, {"State", Value::String("x")}})});
       },
       {"f1"}, "wmi: cannot load field \"State\" into a \"entities.MSClusterNode\": text \"x\" is not an integer", 2},
      {"empty result is success", [&](FakeQueryClient& c) { c.Answer("P", q, {}); }, {}, "", 1},
      {"failure while reading the fallback's rows keeps the rows read before it",
       [&](FakeQueryClient& c) { c.FailWhileReading("F", q, {node("f1"), node("f2")}, Error("enumeration broke")); },
       {"f1", "f2"}, "enumeration broke", 2},
      {"failure while reading the primary's rows: the fallback's failure before rows keeps them",
       [&](FakeQueryClient& c) {
         // A primary that breaks off part way counts as failed, so the fallback is tried even
         // though p1 was already read. As the fallback fails before any row, p1 stays and the
         // later error is returned.
         c.FailWhileReading("P", q, {node("p1")}, Error("enumeration broke"));
         c.Fail("F", q, Error("unreachable"));
       },
       {"p1"}, "unreachable", 2},
      {"a read failure outranks a field mismatch of the rows before it",
       [&](FakeQueryClient& c) {
         // f1 lacks State, which alone would be reported as a mismatch. The row is still kept, but
         // the read failure after it takes the place of that error.
         c.FailWhileReading("F", q, {MakeRow({{"Name", Value::String("f1")}})}, Error("enumeration broke"));
       },
       {"f1"}, "enumeration broke", 2},
      {"a conversion failure before the read failure comes first",
       [&](FakeQueryClient& c) {
         // Loading stops at f2, whose State is no integer, before the point where the read failure
         // would count, so the conversion error is the one returned.
         c.FailWhileReading("F", q, {node("f1"), MakeRow({{"Name", Value::String("f2")}, {"State", Value::String("x")}})},
                            Error("enumeration broke"));
       },
       {"f1"}, "wmi: cannot load field \"State\" into a \"entities.MSClusterNode\": text \"x\" is not an integer", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so neither answers nor recorded calls carry over.
    FakeQueryClient client;
    c.setup(client);
    // The output starts with a row to show when it is replaced: "stale" survives when both
    // namespaces fail before any row, while a successful empty result clears it.
    std::vector<entities::MSClusterNode> out = {{"stale", 9}};
    Error err = executeWMIQuery(client, q, "P", "F", out);
    EXPECT_EQ(err.Text(), c.want_error);
    std::vector<std::string> names;
    for (const auto& n : out) names.push_back(n.Name);
    EXPECT_EQ(names, c.want_names);
    // 1 means that the primary settled the matter, 2 that the fallback ran as well.
    EXPECT_EQ(client.calls.size(), c.want_calls);
  }
}

}  // namespace
}  // namespace hv::repositories
