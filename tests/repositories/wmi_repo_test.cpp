/*
 * Pins down the WQL text, the namespaces and the error handling of the WMI repository by running
 * it over a scripted query client. The client records each call as a namespace and query pair and
 * fails any pair that has no script, so a test states its expectations by comparing the recorded
 * calls. The first tests cover the repository's operations, including those that combine several
 * queries. The last one drives executeWMIQuery directly and fixes when the fallback namespace is
 * tried and which rows and which error the caller ends up with.
 */
#include "src/repositories/wmi_repo.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/repositories/fakes.h"

namespace hv::repositories {
namespace {

using hv::testing::FakeQueryClient;
using hv::testing::MakeRow;
using hv::testing::RecordingLog;
using wmi::Value;
using Call = FakeQueryClient::Call;

// Namespaces are compared as plain strings, so the direction of the slashes counts: the Hyper-V
// and cluster names use backslashes, the two below them forward slashes.
const std::string kV2 = "root\\virtualization\\v2";
const std::string kV1 = "root\\virtualization";
const std::string kCluster = "root\\MSCluster";
const std::string kWMI = "root/WMI";
const std::string kCIMV2 = "root/CIMV2";

// One row of the table below. An operation without an alternative namespace has the same value in
// primary and fallback, and is still expected to query twice.
struct OperationCase {
  const char* operation;
  // The operations return records of different types, so each lambda passes on only the error,
  // which gives all rows one signature.
  std::function<Error(WMIRepo&)> call;
  const char* query;
  std::string primary;
  std::string fallback;
};

// Every operation against a client where every query fails: each runs its query in its
// primary namespace and then once in its fallback namespace.
TEST(WMIRepo, EveryOperationsQueryAndNamespaces) {
  const std::string id = "5C1E-42";
  // Query texts must match to the character, including spacing and the case of keywords. Arguments
  // are expected in the query as given: GetVLANv1 and GetvSwitchPortV1 receive a port name that
  // already has its double quotes, and the volume and guest adapter patterns arrive with their
  // backslashes already doubled for WQL. Most Hyper-V rows go from kV2 to kV1, but GetVLANv1 runs
  // the other way round, and GetVLANv2 and GetMsvmStorageAllocationSettingData stay in kV2 for
  // both tries.
  const OperationCase cases[] = {
      {"GetMsvmComputerSystem", [](WMIRepo& r) { return r.GetMsvmComputerSystem().error; },
       "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem "
       "WHERE Caption = 'Virtual Machine'",
       kV2, kV1},
      {"GetMsvmComputerSystemForHost", [](WMIRepo& r) { return r.GetMsvmComputerSystemForHost().error; },
       "SELECT Name, EnabledState, ElementName,StatusDescriptions,OnTimeInMilliseconds FROM Msvm_ComputerSystem "
       "WHERE Caption = 'Hosting Computer System'",
       kV2, kV1},
      {"GetMsvmComputerSystemReplicationMode",
       [&](WMIRepo& r) { return r.GetMsvmComputerSystemReplicationMode(id).error; },
       "SELECT ReplicationMode FROM Msvm_ComputerSystem WHERE Caption = 'Virtual Machine' AND Name='5C1E-42'", kV2,
       kV1},
      {"GetMsvm_ReplicationRelationship", [&](WMIRepo& r) { return r.GetMsvm_ReplicationRelationship(id).error; },
       "SELECT ElementName, InstanceId, ReplicationState, ReplicationHealth, LastReplicationTime FROM "
       "Msvm_ReplicationRelationship where InstanceID like '%5C1E-42%'",
       kV2, kV1},
      {"GetMsvm_ReplicationSettingData", [&](WMIRepo& r) { return r.GetMsvm_ReplicationSettingData(id).error; },
       "SELECT ElementName, ReplicationInterval, PrimaryHostSystem, RecoveryHostSystem, RecoveryServerPortNumber, "
       "AuthenticationType FROM Msvm_ReplicationSettingData Where InstanceID like '%5C1E-42%'",
       kV2, kV1},
      {"GetMsvmKvpExchangeComponent", [&](WMIRepo& r) { return r.GetMsvmKvpExchangeComponent(id).error; },
       "SELECT GuestIntrinsicExchangeItems,GuestExchangeItems FROM Msvm_KvpExchangeComponent WHERE SystemName = "
       "'5C1E-42'",
       kV2, kV1},
      {"GetMsvmVirtualSystemSettingData", [&](WMIRepo& r) { return r.GetMsvmVirtualSystemSettingData(id).error; },
       "SELECT VirtualSystemSubType FROM Msvm_VirtualSystemSettingData where VirtualSystemType = "
       "'Microsoft:Hyper-V:System:Realized' and VirtualSystemIdentifier= '5C1E-42'",
       kV2, kV1},
      {"GetMsvmMemorySettingData", [&](WMIRepo& r) { return r.GetMsvmMemorySettingData(id).error; },
       "SELECT Limit, DynamicMemoryEnabled, Reservation, VirtualQuantity FROM Msvm_MemorySettingData where "
       "Caption='Memory' and InstanceID like '%5C1E-42%'",
       kV2, kV1},
      {"GetMsvmProcessorData", [&](WMIRepo& r) { return r.GetMsvmProcessorData(id).error; },
       "SELECT SystemName FROM Msvm_Processor where ElementName='Processor' and SystemName = '5C1E-42'", kV2, kV1},
      {"GetMsvmLogicalDisk", [&](WMIRepo& r) { return r.GetMsvmLogicalDisk(id).error; },
       "SELECT BlockSize,NumberOfBlocks FROM Msvm_LogicalDisk where Caption='Hard Disk Image' and "
       "SystemName='5C1E-42'",
       kV2, kV1},
      {"GetMsvmStorageAllocationSettingData",
       [&](WMIRepo& r) { return r.GetMsvmStorageAllocationSettingData(id).error; },
       "SELECT HostResource from Msvm_StorageAllocationSettingData where ElementName = 'Hard Disk Image' and "
       "InstanceID like '%5C1E-42%'",
       kV2, kV2},
      {"GetMsvmResourceAllocationSettingData",
       [&](WMIRepo& r) { return r.GetMsvmResourceAllocationSettingData(id).error; },
       "SELECT Connection from Msvm_ResourceAllocationSettingData where ElementName = 'Hard Disk Image' and "
       "InstanceID like '%5C1E-42%'",
       kV1, kV1},
      {"GetMsvm_EmulatedEthernetPort", [&](WMIRepo& r) { return r.GetMsvm_EmulatedEthernetPort(id, kV1).error; },
       "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort WHERE "
       "SystemName = '5C1E-42'",
       kV1, kV1},
      {"GetMsvm_GuestNetworkAdapterConfiguration",
       [](WMIRepo& r) { return r.GetMsvm_GuestNetworkAdapterConfiguration("Microsoft:GUEST\\\\ab").error; },
       "SELECT IPAddresses FROM Msvm_GuestNetworkAdapterConfiguration where InstanceID Like "
       "'%Microsoft:GUEST\\\\ab%'",
       kV2, kV1},
      {"GetMsvm_EthernetPortAllocationSettingData",
       [](WMIRepo& r) { return r.GetMsvm_EthernetPortAllocationSettingData("pat").error; },
       "SELECT ElementName, Parent, HostResource from Msvm_EthernetPortAllocationSettingData where Parent Like "
       "'%pat%'",
       kV2, kV1},
      {"GetMsvm_VirtualEthernetSwitch", [](WMIRepo& r) { return r.GetMsvm_VirtualEthernetSwitch("sw").error; },
       "SELECT Name, ElementName, Status from Msvm_VirtualEthernetSwitch where Name = 'sw'", kV2, kV1},
      {"GetNetworkPortSettingData", [](WMIRepo& r) { return r.GetNetworkPortSettingData("00155D010203").error; },
       "SELECT Address, InstanceID, Connection from Msvm_SyntheticEthernetPortSettingData where "
       "Address='00155D010203'",
       kV2, kV1},
      {"GetLegacyNetworkPortSettingData",
       [](WMIRepo& r) { return r.GetLegacyNetworkPortSettingData("00155D010203").error; },
       "SELECT Address, InstanceID, Connection from Msvm_EmulatedEthernetPortSettingData where "
       "Address='00155D010203'",
       kV2, kV1},
      {"GetVLANv2", [](WMIRepo& r) { return r.GetVLANv2("key").error; },
       "SELECT AccessVlanId FROM Msvm_EthernetSwitchPortVlanSettingData where InstanceID LIKE '%key%'", kV2, kV2},
      {"GetVLANv1", [](WMIRepo& r) { return r.GetVLANv1("\"port\"").error; },
       "SELECT AccessVLAN FROM Msvm_VLANEndpointSettingData where ElementName=\"port\"", kV1, kV2},
      {"GetvSwitchPortV1", [](WMIRepo& r) { return r.GetvSwitchPortV1("\"port\"").error; },
       "SELECT Name, SystemName from Msvm_SwitchPort where Name=\"port\"", kV1, kV1},
      {"GetvSwitchV1", [](WMIRepo& r) { return r.GetvSwitchV1("sw").error; },
       "SELECT ElementName from Msvm_VirtualSwitch where Name='sw'", kV1, kV1},
      {"GetSnapshot", [&](WMIRepo& r) { return r.GetSnapshot(id).error; },
       "SELECT VirtualSystemIdentifier,ElementName,ConfigurationDataRoot,ConfigurationFile,CreationTime,Parent,"
       "ConfigurationID,Description FROM Msvm_VirtualSystemSettingData WHERE VirtualSystemIdentifier= '5C1E-42' and "
       "Description = 'Checkpoint settings for the virtual machine.'",
       kV2, kV1},
      {"GetSnapshotFor2k8", [&](WMIRepo& r) { return r.GetSnapshotFor2k8(id).error; },
       "SELECT SystemName,ElementName,InstanceID,CreationTime,Parent,Description FROM Msvm_VirtualSystemSettingData "
       "WHERE SystemName= '5C1E-42' and Description = 'Snapshot settings for the virtual machine.'",
       kV1, kV1},
      {"GetSnapshotPath2k8", [&](WMIRepo& r) { return r.GetSnapshotPath2k8(id).error; },
       "SELECT SystemName,SnapshotDataRoot FROM Msvm_VirtualSystemGlobalSettingData WHERE SystemName = '5C1E-42'",
       kV1, kV1},
      {"GetCluster", [](WMIRepo& r) { return r.GetCluster().error; }, "SELECT Name,QuorumType FROM MSCluster_Cluster",
       kCluster, kCluster},
      {"GetClusterNode", [](WMIRepo& r) { return r.GetClusterNode().error; }, "SELECT Name, State FROM MSCluster_Node",
       kCluster, kCluster},
      {"GetClusterResource", [](WMIRepo& r) { return r.GetClusterResource().error; },
       "SELECT Name, State FROM MSCluster_Resource where Type='Network Name' OR Type='IP Address'", kCluster,
       kCluster},
      {"GetCSV", [](WMIRepo& r) { return r.GetCSV().error; },
       "SELECT Name, VolumeName FROM MSCluster_ClusterSharedVolume", kCluster, kCluster},
      {"GetWin32Volume", [](WMIRepo& r) { return r.GetWin32Volume("\\\\\\\\?\\\\Volume{1}").error; },
       "SELECT Label, Capacity, FreeSpace FROM Win32_Volume WHERE DeviceId Like '%\\\\\\\\?\\\\Volume{1}%'", kCIMV2,
       kCIMV2},
      {"GetISCSITargetStatus", [](WMIRepo& r) { return r.GetISCSITargetStatus("iqn.x").error; },
       "SELECT InstanceName FROM MSiSCSI_ConnectionStatistics where Instancename Like '%iqn.x%'", kWMI, kWMI},
      {"GetISCSILunDiskDetails", [](WMIRepo& r) { return r.GetISCSILunDiskDetails("DISK&VEN").error; },
       "SELECT Model,Index FROM Win32_DiskDrive where PNPDeviceID Like '%DISK&VEN%'", kCIMV2, kCIMV2},
      {"GetISCSILunDiskPartitions", [](WMIRepo& r) { return r.GetISCSILunDiskPartitions(3).error; },
       "SELECT Name, Size, Type FROM Win32_DiskPartition where DiskIndex = '3' AND NOT Type Like '%Unknown%'", kCIMV2,
       kCIMV2},
  };
  // 33 single-query operations here; GetMsvmIntegrationServices has its own test below.
  EXPECT_EQ(std::size(cases), 33u);
  // GetMsvm_EmulatedEthernetPort fits in this table only because its first query fails: it then
  // stops after the two tries of the synthetic port query. Its success and partial failure have
  // tests of their own below.
  for (const OperationCase& c : cases) {
    SCOPED_TRACE(c.operation);
    // A new client for each case, so that calls holds this operation's queries and nothing from
    // the case before.
    auto client = std::make_shared<FakeQueryClient>();
    auto log = std::make_shared<RecordingLog>();
    auto repo = NewWMIRepoWithClient(log, "txn", client);
    // Nothing is scripted, so the client answers each query with "no such namespace " and the
    // namespace it was asked for. That makes the text of the returned error show which try it came
    // from.
    Error err = c.call(*repo);
    // A fatal check inside the loop ends the whole test, so the cases after a failing one are not
    // run.
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "no such namespace " + c.fallback);  // the second error is returned
    // Comparing the whole list checks three things at once: the order of the namespaces, the same
    // query text in both tries, and that there is no third call.
    EXPECT_EQ(client->calls, (std::vector<Call>{{c.primary, c.query}, {c.fallback, c.query}}));
  }
}

// A class that cannot be read does not fail this operation: the failure is logged and the next
// class is tried. With all six classes failing, the caller gets an empty list and no error, so the
// log is the only trace.
TEST(WMIRepo, IntegrationServicesQueriesEveryClassAndLogsEachFailure) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto repo = NewWMIRepoWithClient(log, "txn-1", client);
  auto [records, err] = repo->GetMsvmIntegrationServices("ID");
  EXPECT_FALSE(err);
  EXPECT_TRUE(records.empty());
  // Six classes with two tries each make 12 calls, but a class is logged once, after its second
  // try, which makes 6 records.
  ASSERT_EQ(client->calls.size(), 12u);
  ASSERT_EQ(log->records.size(), 6u);
  const auto& classes = getServiceClasses();
  // A fatal check, because the lines below index up to classes[5].
  ASSERT_EQ(classes.size(), 6u);
  EXPECT_EQ(classes[0], "Msvm_HeartbeatComponentSettingData");
  EXPECT_EQ(classes[5], "Msvm_GuestServiceInterfaceComponentSettingData");
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const std::string q = "SELECT * FROM " + classes[i] + " where InstanceID Like '%ID%'";
    // Each class takes two neighbouring slots in calls: class 0 has 0 and 1, class 5 has 10 and
    // 11. This also proves that a class finishes both tries before the next one starts.
    EXPECT_EQ(client->calls[2 * i], (Call{kV2, q}));
    EXPECT_EQ(client->calls[2 * i + 1], (Call{kV1, q}));
    // The level is compared with its trailing blank, since the recording log used here keeps the
    // name as it was padded.
    EXPECT_EQ(log->records[i].level, "ERROR ");
    EXPECT_EQ(log->records[i].txn, "txn-1");
    // The message ends with kV1 because the logged error is the one from the fallback, not from
    // the first try.
    EXPECT_EQ(log->records[i].message, "unableToFetchIntegrationServices error while fetching integration services for "
                                       "class " + classes[i] + " and vm id ID; error no such namespace " + kV1);
  }
}

// Mixes answering and failing classes, and lets one of them answer only in the fallback namespace.
TEST(WMIRepo, IntegrationServicesKeepsClassesThatAnswerInOrder) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto q = [](const char* cls) { return std::string("SELECT * FROM ") + cls + " where InstanceID Like '%ID%'"; };
  // Shutdown is scripted first and only in kV1, so it needs both tries. It still comes second in
  // the result, because the records follow the order of the class list and not that of the script.
  client->Answer(kV1, q("Msvm_ShutdownComponentSettingData"),
                 {MakeRow({{"ElementName", Value::String("Shutdown")}, {"EnabledState", Value::Int(2)}})});
  client->Answer(kV2, q("Msvm_HeartbeatComponentSettingData"),
                 {MakeRow({{"ElementName", Value::String("Heartbeat")}, {"EnabledState", Value::Int(3)}})});
  auto [records, err] = NewWMIRepoWithClient(log, "t", client)->GetMsvmIntegrationServices("ID");
  EXPECT_FALSE(err);
  EXPECT_EQ(records, (std::vector<entities::MsvmIntegrationServices>{{"Heartbeat", 3}, {"Shutdown", 2}}));
  // Four of the six classes fail in both namespaces. The failed first try for Shutdown leaves no
  // record, as its fallback answered.
  EXPECT_EQ(log->records.size(), 4u);
}

// The operation runs one query for synthetic ports and one for emulated ports, and collects both
// into one list. When the second fails, the caller gets an error together with the ports already
// read, so a set error does not mean that the list is empty.
TEST(WMIRepo, EmulatedPortFailureOfSecondQueryKeepsSyntheticPorts) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  const std::string synthetic =
      "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort WHERE SystemName = "
      "'VM'";
  const std::string emulated =
      "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_EmulatedEthernetPort WHERE SystemName = "
      "'VM'";
  client->Answer(kV2, synthetic,
                 {MakeRow({{"DeviceID", Value::String("d1")},
                           {"PermanentAddress", Value::String("00155D000001")},
                           {"ElementName", Value::String("Network Adapter")},
                           {"SystemName", Value::String("VM")}})});
  // The namespace argument serves as both primary and fallback, so this one script covers both
  // tries of the emulated query.
  client->Fail(kV2, emulated, Error("emulated failed"));
  auto [records, err] = NewWMIRepoWithClient(log, "t", client)->GetMsvm_EmulatedEthernetPort("VM", kV2);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "emulated failed");
  EXPECT_EQ(records,
            (std::vector<entities::MsvmSyntheticEthernetPort>{{"d1", "00155D000001", "Network Adapter", "VM"}}));
  EXPECT_TRUE(log->records.empty());  // a failed second query is not logged here
  // The synthetic query answers at its first try and the emulated one is tried twice in the same
  // namespace: 1 + 2 = 3 calls.
  EXPECT_EQ(client->calls, (std::vector<Call>{{kV2, synthetic}, {kV2, emulated}, {kV2, emulated}}));
}

// Without synthetic ports the operation gives up before it asks for emulated ones. Unlike a
// failure of the second query, this one is both logged and returned.
TEST(WMIRepo, EmulatedPortFailureOfFirstQueryIsLoggedAndReturnsNothing) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto [records, err] = NewWMIRepoWithClient(log, "t", client)->GetMsvm_EmulatedEthernetPort("VM", kV2);
  ASSERT_TRUE(err);
  EXPECT_TRUE(records.empty());
  // Two calls are the two tries of the first query; going on to the emulated query would have made
  // it four.
  EXPECT_EQ(client->calls.size(), 2u);
  ASSERT_EQ(log->records.size(), 1u);
  EXPECT_EQ(log->records[0].message, "unableToFetchSyntheticPort error while fetching synthetic port for vm id VM; "
                                     "error no such namespace " + kV2);
}

TEST(WMIRepo, BothPortListsInOrder) {
  auto client = std::make_shared<FakeQueryClient>();
  auto log = std::make_shared<RecordingLog>();
  auto port = [](const char* id) {
    // Only DeviceID matters to this test. The other properties are present but null, and the
    // mapping has to accept that without an error.
    return MakeRow({{"DeviceID", Value::String(id)}, {"PermanentAddress", Value::Null()},
                    {"ElementName", Value::Null()}, {"SystemName", Value::Null()}});
  };
  client->Answer(kV2, "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_SyntheticEthernetPort WHERE SystemName = 'VM'", {port("s1"), port("s2")});
  client->Answer(kV2, "SELECT DeviceID, PermanentAddress, ElementName, SystemName FROM Msvm_EmulatedEthernetPort WHERE SystemName = 'VM'", {port("e1")});
  auto [records, err] = NewWMIRepoWithClient(log, "t", client)->GetMsvm_EmulatedEthernetPort("VM", kV2);
  EXPECT_FALSE(err);
  // Two synthetic ports plus one emulated port. Finding "e1" at index 2 shows that the second
  // query appends to the list and does not replace it.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].DeviceID, "s1");
  EXPECT_EQ(records[2].DeviceID, "e1");
}

// executeWMIQuery's namespace rule.
TEST(ExecuteWMIQuery, FallbackRules) {
  // To the scripted client the query is just a key, and "P" and "F" stand for the primary and the
  // fallback namespace.
  const std::string q = "SELECT Name, State FROM MSCluster_Node";
  // Builds a row with both fields of the record. A row that lacks State is what the cases below
  // use as a mismatch.
  auto node = [](const char* name) { return MakeRow({{"Name", Value::String(name)}, {"State", Value::Int(0)}}); };
  struct Case {
    const char* name;
    std::function<void(FakeQueryClient&)> setup;
    // The names left in the output vector, which starts with one entry called "stale". Seeing
    // "stale" in the result means that neither try touched the vector.
    std::vector<std::string> want_names;
    const char* want_error;  // "" = none
    std::size_t want_calls;
  };
  // A try that fails before it reads rows leaves the output alone, while one that gets rows, or an
  // empty result, first drops what was there. So "stale" survives when both tries fail outright,
  // and disappears when the primary answers with no rows. An empty answer counts as success and
  // does not start the fallback.
  const Case cases[] = {
      {"primary answers", [&](FakeQueryClient& c) { c.Answer("P", q, {node("p1")}); }, {"p1"}, "", 1},
      {"primary missing, fallback rows only",
       [&](FakeQueryClient& c) { c.Answer("F", q, {node("f1"), node("f2")}); }, {"f1", "f2"}, "", 2},
      {"both fail: second error", [&](FakeQueryClient& c) { c.Fail("P", q, Error("first")); c.Fail("F", q, Error("second")); },
       {"stale"}, "second", 2},
      {"mismatch in primary tries fallback, whose rows replace",
       [&](FakeQueryClient& c) {
         // The row has no State property, so loading it reports an error although the query itself
         // worked. That error starts the fallback just as a missing namespace does, and the row
         // "f1" then takes the place of "p1".
         c.Answer("P", q, {MakeRow({{"Name", Value::String("p1")}})});
         c.Answer("F", q, {node("f1")});
       },
       {"f1"}, "", 2},
      {"mismatch in primary, fallback fails before rows: primary rows stay",
       [&](FakeQueryClient& c) {
         // The result is a mix of both tries: the row "p1" was loaded before the mismatch was
         // reported and stays, while the error text comes from the fallback. The caller cannot
         // tell from the error which namespace the rows belong to.
         c.Answer("P", q, {MakeRow({{"Name", Value::String("p1")}})});
         c.Fail("F", q, Error("unreachable"));
       },
       {"p1"}, "unreachable", 2},
      {"conversion failure in fallback keeps its earlier rows",
       [&](FakeQueryClient& c) {
         // "P" has no script, so it fails and the rows come from "F". The first row loads; the
         // second has the text "x" for a number and is left out entirely, although its name was
         // readable, which leaves "f1" and the conversion error.
         c.Answer("F", q, {node("f1"), MakeRow({{"Name", Value::String("f2")}, {"State", Value::String("x")}})});
       },
       {"f1"}, "wmi: cannot load field \"State\" into a \"entities.MSClusterNode\": text \"x\" is not an integer", 2},
      {"empty result is success", [&](FakeQueryClient& c) { c.Answer("P", q, {}); }, {}, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQueryClient client;
    c.setup(client);
    std::vector<entities::MSClusterNode> out = {{"stale", 9}};
    Error err = executeWMIQuery(client, q, "P", "F", out);
    // An Error without a failure has an empty text, so one comparison covers both the failing and
    // the successful cases.
    EXPECT_EQ(err.Text(), c.want_error);
    std::vector<std::string> names;
    for (const auto& n : out) names.push_back(n.Name);
    EXPECT_EQ(names, c.want_names);
    // One call shows that the fallback was not tried, two that it was.
    EXPECT_EQ(client.calls.size(), c.want_calls);
  }
}

}  // namespace
}  // namespace hv::repositories
