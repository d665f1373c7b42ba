/*
 * Checks that the built-in demo host is consistent enough for the inventory code to run against
 * it. Tests get the host from Demo(), send it WQL through MustQuery, and follow the identifiers in
 * one result into the next query, so records that should refer to each other have to meet.
 * PluginQueries supplies the queries and is addressed by position, which ties the index numbers in
 * these tests to the order of that list. One test goes through the real repository instead, and
 * others look at files, performance objects and the JSON text.
 */
#include "sim/demo_host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "sim/wql.h"
#include "src/repositories/guest_info.h"
#include "src/repositories/wmi_repo.h"
#include "tests/src/repositories/fakes.h"
#include "tests/sim/host/collector_walk.h"
#include "tests/sim/host/plugin_queries.h"
#include "tests/sim/host/sim_test_util.h"

namespace hv::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using namespace testing;  // NOLINT

// A host that fails to build is reported here and comes back as null, so callers assert the
// pointer before they use it.
std::shared_ptr<const Host> Demo() {
  auto host = DemoHost();
  EXPECT_TRUE(host.ok()) << host.error().Text();
  return host.ok() ? host.value() : nullptr;
}

TEST(DemoHostTest, ListsItsMachinesAndItself) {
  auto host = Demo();
  ASSERT_TRUE(host);
  EXPECT_EQ(host->host_name(), "HV01");
  // Entry 0 lists the virtual machines and entry 1 the host itself. Neither needs an identifier,
  // so the arguments stay empty.
  auto vms = MustQuery(*host, kCurrent, PluginQueries({})[0].wql);
  std::map<std::string, std::int64_t> state;
  for (const auto& r : vms) state[Text(r, "Name")] = Integer(r, "EnabledState");
  // Comparing whole maps fails on a missing machine, an extra one and a wrong state alike.
  EXPECT_EQ(state, (std::map<std::string, std::int64_t>{
                       {demo::kWeb01, 2}, {demo::kDb01, 2}, {demo::kBuildLnx, 2}, {demo::kLegacyApp, 3}, {demo::kQaPaused, 9}}));
  for (const auto& r : vms) {
    // Prop gives the raw value with its kind, which the text helper would not show.
    EXPECT_EQ(Prop(r, "OnTimeInMilliseconds")->kind, wmi::Value::Kind::kString);  // 64-bit as text
    EXPECT_EQ(Texts(r, "StatusDescriptions").size(), 1u);
  }
  auto self = MustQuery(*host, kCurrent, PluginQueries({})[1].wql);
  ASSERT_EQ(self.size(), 1u);
  EXPECT_EQ(Text(self[0], "Name"), "HV01");
}

// Every query of the WMI repository runs on the demo host, filled with the identifiers that
// walking the host yields; the ones about web01's data find rows.
TEST(DemoHostTest, EveryRepositoryQueryRuns) {
  auto host = Demo();
  ASSERT_TRUE(host);
  auto adapters = WalkAdapters(*host, demo::kWeb01, /*legacy=*/true);
  ASSERT_EQ(adapters.size(), 1u);
  // The walk fills in the machine, network and switch identifiers. The volume, iSCSI and disk
  // arguments cannot come from an adapter and are set below.
  QueryArguments args = adapters[0].args;
  args.escaped_volume = "\\\\\\\\?\\\\Volume{6f1d0a2c-8b3e-4d5f-9a7b-1c2d3e4f5a6b}\\\\";
  args.target_name = demo::kIscsiTarget;
  // The device path is cut at each '#', and the third part is what the disk query looks for:
  // "a#b#c#d" gives "c".
  args.device_fragment = Split(host->iscsi_targets()[0].devices[0], '#')[2];
  args.disk_index = 2;
  // These queries must still run without error, but may find no rows. web01 has a single synthetic
  // adapter, so nothing matches the ones for emulated ports and legacy port settings.
  const std::set<std::string> may_be_empty = {"GetMsvmResourceAllocationSettingData", "GetMsvm_EmulatedEthernetPort (emulated)",
                                              "GetLegacyNetworkPortSettingData", "GetMsvm_EmulatedEthernetPort (emulated, legacy)",
                                              "GetLegacyNetworkPortSettingData (legacy)"};
  for (const auto& q : PluginQueries(args)) {
    auto rows = RunWql(*host, q.wmi_namespace, q.wql);
    // The first query that fails ends the test, whereas an empty result is only recorded and the
    // loop goes on.
    ASSERT_TRUE(rows.ok()) << q.operation << ": " << q.wql << ": " << rows.error().Text();
    if (!may_be_empty.count(q.operation)) {
      EXPECT_FALSE(rows->empty()) << q.operation << ": " << q.wql;
    }
  }
}

// The repository itself, over the simulated client, reads every record type from the demo
// host: a query naming a class or property the host's classes lack, or a record field whose
// property its class lacks, fails here.
TEST(DemoHostTest, TheRepositoryReadsEveryRecordFromTheDemoHost) {
  auto host = Demo();
  ASSERT_TRUE(host);
  auto adapters = WalkAdapters(*host, demo::kWeb01, /*legacy=*/true);
  ASSERT_EQ(adapters.size(), 1u);
  const QueryArguments a = adapters[0].args;
  // The log is kept so that its records can be checked after all calls are done.
  auto log = std::make_shared<hv::testing::RecordingLog>();
  auto repo = repositories::NewWMIRepo(log, "txn", std::make_shared<SimQueryClient>(host));
  const std::string id = a.vm_id;
  const std::string volume = "\\\\\\\\?\\\\Volume{6f1d0a2c-8b3e-4d5f-9a7b-1c2d3e4f5a6b}\\\\";
  const std::string device = Split(host->iscsi_targets()[0].devices[0], '#')[2];

  // The repository's methods return different record types. Keeping just the error and the number
  // of records gives them one shape, so that one table can hold all the calls.
  struct Outcome {
    Error error;
    std::size_t records;
  };
  // Being generic, this accepts each result type that has an error and a sized value.
  auto of = [](const auto& result) { return Outcome{result.error, result.value.size()}; };
  struct Case {
    const char* operation;
    std::function<Outcome()> call;
    bool may_be_empty;
  };
  // The calls capture the locals by reference and run only in the loop below, while those locals
  // are alive. GetMsvm_EmulatedEthernetPort must find records in both namespaces although web01
  // has only a synthetic adapter, so its name is narrower than what it returns.
  const Case cases[] = {
      {"GetMsvmComputerSystem", [&] { return of(repo->GetMsvmComputerSystem()); }, false},
      {"GetMsvmComputerSystemForHost", [&] { return of(repo->GetMsvmComputerSystemForHost()); }, false},
      {"GetMsvmComputerSystemReplicationMode", [&] { return of(repo->GetMsvmComputerSystemReplicationMode(id)); }, false},
      {"GetMsvm_ReplicationRelationship", [&] { return of(repo->GetMsvm_ReplicationRelationship(id)); }, false},
      {"GetMsvm_ReplicationSettingData", [&] { return of(repo->GetMsvm_ReplicationSettingData(id)); }, false},
      {"GetMsvmKvpExchangeComponent", [&] { return of(repo->GetMsvmKvpExchangeComponent(id)); }, false},
      {"GetMsvmVirtualSystemSettingData", [&] { return of(repo->GetMsvmVirtualSystemSettingData(id)); }, false},
      {"GetMsvmMemorySettingData", [&] { return of(repo->GetMsvmMemorySettingData(id)); }, false},
      {"GetMsvmProcessorData", [&] { return of(repo->GetMsvmProcessorData(id)); }, false},
      {"GetMsvmLogicalDisk", [&] { return of(repo->GetMsvmLogicalDisk(id)); }, false},
      {"GetMsvmStorageAllocationSettingData", [&] { return of(repo->GetMsvmStorageAllocationSettingData(id)); }, false},
      {"GetMsvmResourceAllocationSettingData", [&] { return of(repo->GetMsvmResourceAllocationSettingData(id)); }, true},
      {"GetMsvm_EmulatedEthernetPort", [&] { return of(repo->GetMsvm_EmulatedEthernetPort(id, kCurrent)); }, false},
      {"GetMsvm_EmulatedEthernetPort (legacy)", [&] { return of(repo->GetMsvm_EmulatedEthernetPort(id, kLegacy)); },
       false},
      {"GetMsvm_GuestNetworkAdapterConfiguration",
       [&] { return of(repo->GetMsvm_GuestNetworkAdapterConfiguration(a.ip_pattern)); }, false},
      {"GetMsvm_EthernetPortAllocationSettingData",
       [&] { return of(repo->GetMsvm_EthernetPortAllocationSettingData(a.port_pattern)); }, false},
      {"GetMsvm_VirtualEthernetSwitch", [&] { return of(repo->GetMsvm_VirtualEthernetSwitch(a.switch_id)); }, false},
      {"GetNetworkPortSettingData", [&] { return of(repo->GetNetworkPortSettingData(a.mac)); }, false},
      {"GetLegacyNetworkPortSettingData", [&] { return of(repo->GetLegacyNetworkPortSettingData(a.mac)); }, true},
      {"GetVLANv2", [&] { return of(repo->GetVLANv2(a.vlan_key)); }, false},
      {"GetVLANv1", [&] { return of(repo->GetVLANv1(a.quoted_port_name)); }, false},
      {"GetvSwitchPortV1", [&] { return of(repo->GetvSwitchPortV1(a.quoted_port_name)); }, false},
      {"GetvSwitchV1", [&] { return of(repo->GetvSwitchV1(a.legacy_switch_id)); }, false},
      {"GetMsvmIntegrationServices", [&] { return of(repo->GetMsvmIntegrationServices(id)); }, false},
      {"GetSnapshot", [&] { return of(repo->GetSnapshot(id)); }, false},
      {"GetSnapshotFor2k8", [&] { return of(repo->GetSnapshotFor2k8(id)); }, false},
      {"GetSnapshotPath2k8", [&] { return of(repo->GetSnapshotPath2k8(id)); }, false},
      {"GetCluster", [&] { return of(repo->GetCluster()); }, false},
      {"GetClusterNode", [&] { return of(repo->GetClusterNode()); }, false},
      {"GetClusterResource", [&] { return of(repo->GetClusterResource()); }, false},
      {"GetCSV", [&] { return of(repo->GetCSV()); }, false},
      {"GetWin32Volume", [&] { return of(repo->GetWin32Volume(volume)); }, false},
      {"GetISCSITargetStatus", [&] { return of(repo->GetISCSITargetStatus(demo::kIscsiTarget)); }, false},
      {"GetISCSILunDiskDetails", [&] { return of(repo->GetISCSILunDiskDetails(device)); }, false},
      {"GetISCSILunDiskPartitions", [&] { return of(repo->GetISCSILunDiskPartitions(2)); }, false},
      {"Processes",
       [&] { return of(repositories::NewGuestInfo(std::make_shared<SimQueryClient>(host))->Processes()); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // Each call is made once and its outcome kept, so both checks look at the same result.
    const Outcome outcome = c.call();
    EXPECT_TRUE(outcome.error.ok()) << outcome.error.Text();
    if (!c.may_be_empty) {
      EXPECT_GT(outcome.records, 0u);
    }
  }
  // RecordingLog is enabled for every level, so even a debug message from the repository would
  // fail this.
  EXPECT_TRUE(log->records().empty());
}

TEST(DemoHostTest, NetworkPathsMeetInBothNamespaces) {
  auto host = Demo();
  ASSERT_TRUE(host);
  auto web = WalkAdapters(*host, demo::kWeb01, true);
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].kind, "Network Adapter");
  // ElementsAre also compares the order, so the addresses must come back as the guest lists them,
  // IPv4 first.
  EXPECT_THAT(web[0].addresses, ElementsAre("192.168.10.21", "fe80::6d1c:4a2b:9e3f:12ab", "2001:db8:10::21"));
  EXPECT_EQ(web[0].switch_name, "External vSwitch");
  EXPECT_EQ(web[0].vlan, 20);
  // The legacy namespace gets here by other classes, from port settings to switch port to switch,
  // and must end at the same switch and VLAN.
  EXPECT_EQ(web[0].legacy_switch_name, "External vSwitch");
  EXPECT_EQ(web[0].legacy_vlan, 20);

  auto db = WalkAdapters(*host, demo::kDb01, true);
  // db01 has one adapter of each kind, so this walk uses both settings classes.
  ASSERT_EQ(db.size(), 2u);
  EXPECT_EQ(db[0].kind, "Network Adapter");  // synthetic first, then legacy
  EXPECT_EQ(db[0].switch_name, "Internal Lab");
  EXPECT_EQ(db[1].kind, "Legacy Network Adapter");
  EXPECT_THAT(db[1].addresses, ElementsAre("192.168.10.31"));
  // Zero is the field's starting value, so it also covers an adapter for which no VLAN row exists.
  EXPECT_EQ(db[1].vlan, 0);

  auto lnx = WalkAdapters(*host, demo::kBuildLnx, true);
  ASSERT_EQ(lnx.size(), 1u);
  // The malformed last entry must come through unchanged: the simulated host passes on what the
  // guest reports, without filtering.
  EXPECT_THAT(lnx[0].addresses, ElementsAre("10.0.0.44", "fe80::215:5dff:fe01:a04", "not-an-address"));
  EXPECT_TRUE(WalkAdapters(*host, demo::kLegacyApp, true).empty());  // an off machine has no ports
}

TEST(DemoHostTest, GuestsPublishKvpItemsAsHyperVWritesThem) {
  auto host = Demo();
  ASSERT_TRUE(host);
  // Entry 5 asks for the key-value exchange component of the machine named in the arguments.
  auto kvp = MustQuery(*host, kCurrent, PluginQueries({demo::kWeb01})[5].wql);
  ASSERT_EQ(kvp.size(), 1u);
  const auto exchange = Texts(kvp[0], "GuestExchangeItems");
  ASSERT_FALSE(exchange.empty());
  // Each item is an XML instance held as text. The endpoint identifier is expected in the last
  // item, so adding another after it in the demo data would fail these checks.
  EXPECT_THAT(exchange.back(), HasSubstr("<INSTANCE CLASSNAME=\"Msvm_KvpExchangeDataItem\">"));
  EXPECT_THAT(exchange.back(), HasSubstr("<PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>QuendaloriaID</VALUE></PROPERTY>"));
  EXPECT_THAT(exchange.back(),
              HasSubstr(std::string("<PROPERTY NAME=\"Data\" TYPE=\"string\"><VALUE>") + demo::kWeb01EndpointId + "</VALUE>"));
  const auto intrinsic = Texts(kvp[0], "GuestIntrinsicExchangeItems");
  bool os_name = false;
  // Here the position does not matter: one item with the name OSName anywhere in the list is
  // enough.
  for (const auto& item : intrinsic) os_name = os_name || item.find("<VALUE>OSName</VALUE>") != std::string::npos;
  EXPECT_TRUE(os_name);
  // A property left out of the query's SELECT list can still be looked up, and reads as null.
  EXPECT_EQ(Prop(kvp[0], "SystemName")->kind, wmi::Value::Kind::kNull);  // not selected

  auto lnx = MustQuery(*host, kCurrent, PluginQueries({demo::kBuildLnx})[5].wql);
  ASSERT_EQ(lnx.size(), 1u);
  for (const auto& item : Texts(lnx[0], "GuestExchangeItems")) EXPECT_THAT(item, ::testing::Not(HasSubstr("QuendaloriaID")));
  auto off = MustQuery(*host, kCurrent, PluginQueries({demo::kLegacyApp})[5].wql);
  ASSERT_EQ(off.size(), 1u);
  // A machine that is off still has its component row, but the guest's own items are empty.
  EXPECT_TRUE(Texts(off[0], "GuestIntrinsicExchangeItems").empty());
}

TEST(DemoHostTest, CheckpointTreeAndFilesMeet) {
  auto host = Demo();
  ASSERT_TRUE(host);
  auto rows = MustQuery(*host, kCurrent, PluginQueries({demo::kWeb01})[27].wql);
  ASSERT_EQ(rows.size(), 4u);
  std::set<std::string> ids;
  // All identifiers are gathered before any parent is checked, because a child's row may come
  // before its parent's.
  for (const auto& r : rows) ids.insert(Text(r, "ConfigurationID"));
  std::map<std::string, std::vector<std::string>> children;
  for (const auto& r : rows) {
    const std::string parent = Text(r, "Parent");
    std::string key;
    if (!parent.empty()) {
      // The parent is an object path. The text after its last colon, up to the next quote, is the
      // parent's identifier: ...="Microsoft:1A..." gives 1A.... A checkpoint without a parent is
      // filed under the empty key.
      key = parent.substr(parent.rfind(':') + 1);
      key = key.substr(0, key.find('"'));
      EXPECT_TRUE(ids.count(key)) << parent;
    }
    children[key].push_back(Text(r, "ElementName"));
    // A CIM date-time has 25 characters: 14 digits, a dot, 6 digits of microseconds, a sign and 3
    // digits of offset.
    EXPECT_EQ(Text(r, "CreationTime").size(), 25u);
    // The snapshot folder holds files named after the checkpoint.
    const auto file = Split(Text(r, "ConfigurationFile"), '\\');
    // The configuration file must be one folder and one file name, since both parts are used
    // below. For S\K.vmcx, the folder searched is the data root plus \S and the key is K.
    ASSERT_EQ(file.size(), 2u);
    const std::string folder = Text(r, "ConfigurationDataRoot") + "\\" + file[0];
    const std::string snapshot_key = file[1].substr(0, file[1].find('.'));
    int matching = 0;
    // The comparison adds 1 for each path that contains the key and 0 for the others.
    for (const auto& f : host->FilesUnder(folder)) matching += f.path.find(snapshot_key) != std::string::npos;
    EXPECT_EQ(matching, 3) << snapshot_key;  // .vmcx, .VMRS and the differencing disk
  }
  // An absent key yields an empty list, so a lost branch fails as a mismatch. Siblings are
  // compared in row order.
  EXPECT_THAT(children[""], ElementsAre("Before updates"));
  EXPECT_THAT(children["1A000000-0000-4000-8000-00000000000A"], ElementsAre("After updates", "Test branch"));
  EXPECT_THAT(children["1B000000-0000-4000-8000-00000000000B"], ElementsAre("Config change"));

  auto legacy = MustQuery(*host, kLegacy, PluginQueries({demo::kLegacyApp})[28].wql);
  ASSERT_EQ(legacy.size(), 1u);
  // The identifier is the second colon-separated part, after the prefix.
  EXPECT_EQ(Split(Text(legacy[0], "InstanceID"), ':')[1], "2A000000-0000-4000-8000-00000000002A");
  auto root = MustQuery(*host, kLegacy, PluginQueries({demo::kLegacyApp})[29].wql);
  ASSERT_EQ(root.size(), 1u);
  // The legacy record gives only the root folder, so the Snapshots folder is appended before the
  // files are counted.
  EXPECT_EQ(host->FilesUnder(Text(root[0], "SnapshotDataRoot") + "\\Snapshots").size(), 3u);
}

TEST(DemoHostTest, DisksMemoryProcessorsAndServicesAreThere) {
  auto host = Demo();
  ASSERT_TRUE(host);
  const auto q = PluginQueries({demo::kDb01});
  auto sasd = MustQuery(*host, kCurrent, q[10].wql);
  ASSERT_EQ(sasd.size(), 2u);
  const auto path = Texts(sasd[0], "HostResource");
  ASSERT_EQ(path.size(), 1u);
  // The path in the disk settings must name a file the host really holds, or its size could not be
  // found.
  EXPECT_TRUE(host->FileSize(path[0]).has_value()) << path[0];
  auto rasd = MustQuery(*host, kLegacy, q[11].wql);
  ASSERT_EQ(rasd.size(), 2u);
  // The legacy namespace gives the path in Connection. Only the first rows are compared, so both
  // namespaces must list the disks in the same order.
  EXPECT_EQ(Texts(rasd[0], "Connection"), path);
  auto disk = MustQuery(*host, kCurrent, q[9].wql);
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(Text(disk[0], "BlockSize"), "512");
  // 80 GiB in 512-byte blocks is 167772160. The ull suffix keeps the product, over 85 billion,
  // from overflowing an int.
  EXPECT_EQ(Text(disk[0], "NumberOfBlocks"), std::to_string(80ull * 1024 * 1024 * 1024 / 512));
  EXPECT_EQ(MustQuery(*host, kCurrent, q[8].wql).size(), 8u);  // eight virtual processors
  auto memory = MustQuery(*host, kCurrent, q[7].wql);
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(Text(memory[0], "VirtualQuantity"), "16384");
  EXPECT_EQ(Prop(memory[0], "DynamicMemoryEnabled")->kind, wmi::Value::Kind::kBool);
  auto generation = MustQuery(*host, kCurrent, q[6].wql);
  ASSERT_EQ(generation.size(), 1u);
  EXPECT_EQ(Text(generation[0], "VirtualSystemSubType"), "Microsoft:Hyper-V:SubType:1");
  std::vector<std::string> services;
  // The integration services are the last six queries, so they are counted from the end. One row
  // is expected from each, and the names below follow the order of the queries.
  for (std::size_t i = q.size() - 6; i < q.size(); ++i) {
    auto rows = MustQuery(*host, kCurrent, q[i].wql);
    ASSERT_EQ(rows.size(), 1u) << q[i].wql;
    services.push_back(Text(rows[0], "ElementName"));
    EXPECT_EQ(Prop(rows[0], "EnabledState")->kind, wmi::Value::Kind::kUInt);  // a uint16, read unsigned
  }
  EXPECT_THAT(services, ElementsAre("Heartbeat", "Key-Value Pair Exchange", "Shutdown", "Time Synchronization", "VSS",
                                    "Guest Service Interface"));
  // An off machine has settings but no running devices.
  const auto off = PluginQueries({demo::kLegacyApp});
  // Entries 8 and 9 ask for running processors and disks, and entry 10 for disk settings, which
  // remain while the machine is off.
  EXPECT_TRUE(MustQuery(*host, kCurrent, off[8].wql).empty());
  EXPECT_TRUE(MustQuery(*host, kCurrent, off[9].wql).empty());
  EXPECT_EQ(MustQuery(*host, kCurrent, off[10].wql).size(), 1u);
}

TEST(DemoHostTest, ReplicationRecords) {
  auto host = Demo();
  ASSERT_TRUE(host);
  const auto q = PluginQueries({demo::kDb01});
  auto rel = MustQuery(*host, kCurrent, q[3].wql);
  ASSERT_EQ(rel.size(), 1u);
  // The part after the last backslash of InstanceID is a number kept as text.
  EXPECT_EQ(Split(Text(rel[0], "InstanceID"), '\\').back(), "1");
  EXPECT_EQ(Text(rel[0], "LastReplicationTime"), "20260121074500.000000+000");
  auto setting = MustQuery(*host, kCurrent, q[4].wql);
  ASSERT_EQ(setting.size(), 1u);
  EXPECT_EQ(Integer(setting[0], "RecoveryServerPortNumber"), 443);
  auto mode = MustQuery(*host, kCurrent, q[2].wql);
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_EQ(Integer(mode[0], "ReplicationMode"), 2);
  // A machine without replication must give an empty result, not an error; MustQuery would report
  // an error as a failure.
  EXPECT_TRUE(MustQuery(*host, kCurrent, PluginQueries({demo::kBuildLnx})[3].wql).empty());
}

TEST(DemoHostTest, ClusterVolumesAndIscsiMeet) {
  auto host = Demo();
  ASSERT_TRUE(host);
  const auto q = PluginQueries({});
  auto nodes = MustQuery(*host, "root\\MSCluster", q[31].wql);
  std::vector<std::int64_t> states;
  for (const auto& n : nodes) states.push_back(Integer(n, "State"));
  // The third node's state is negative, so the value has to be read as signed.
  EXPECT_THAT(states, ElementsAre(0, 0, -1));
  auto resources = MustQuery(*host, "root\\MSCluster", q[32].wql);
  std::vector<std::string> names;
  for (const auto& r : resources) names.push_back(Text(r, "Name"));
  EXPECT_THAT(names, ElementsAre("Cluster Name", "Cluster IP Address", "Replica Broker IP"));
  auto csvs = MustQuery(*host, "root\\MSCluster", q[33].wql);
  ASSERT_EQ(csvs.size(), 2u);
  for (const auto& csv : csvs) {
    QueryArguments a;
    // The volume name from one class becomes a literal in the next query, so its backslashes are
    // doubled first. Each shared volume must then match exactly one Win32 volume.
    a.escaped_volume = Replace(Text(csv, "VolumeName"), "\\", "\\\\");
    auto volumes = MustQuery(*host, "root/CIMV2", PluginQueries(a)[34].wql);
    EXPECT_EQ(volumes.size(), 1u) << a.escaped_volume;
  }
  ASSERT_EQ(host->iscsi_targets().size(), 1u);
  const auto& target = host->iscsi_targets()[0];
  // The same arguments are filled step by step: the target name finds the session, a device's
  // fragment finds the disk drive, and the drive's index finds its partitions.
  QueryArguments a;
  a.target_name = target.target_name;
  EXPECT_EQ(MustQuery(*host, "root/WMI", PluginQueries(a)[35].wql).size(), 1u);
  std::vector<std::size_t> partitions;
  for (const auto& device : target.devices) {
    a.device_fragment = Split(device, '#')[2];
    auto drives = MustQuery(*host, "root/CIMV2", PluginQueries(a)[36].wql);
    ASSERT_EQ(drives.size(), 1u) << device;
    a.disk_index = static_cast<int>(Integer(drives[0], "Index"));
    // One count is stored per device, so the final check covers each disk on its own and not just
    // their sum.
    partitions.push_back(MustQuery(*host, "root/CIMV2", PluginQueries(a)[37].wql).size());
  }
  EXPECT_THAT(partitions, ElementsAre(1u, 1u));  // "GPT: Unknown" is left out
}

TEST(DemoHostTest, HoldsThePerformanceObjectsOfTheSummary) {
  auto host = Demo();
  ASSERT_TRUE(host);
  const std::pair<const char*, std::vector<const char*>> objects[] = {
      {"Hyper-V Hypervisor Logical Processor", {"% Total Run Time", "Context Switches/sec"}},
      {"Hyper-V Hypervisor Root Virtual Processor", {"% Guest Run Time"}},
      {"Hyper-V Hypervisor Virtual Processor", {"% Guest Run Time"}},
      {"Hyper-V Virtual Network Adapter", {"Bytes/sec"}},
      {"Hyper-V Dynamic Memory Balancer", {"Available Memory", "Average Pressure"}},
      {"Hyper-V Dynamic Memory VM", {"Physical Memory", "Average Pressure"}},
      {"Cluster CSV File System",
       {"IO Write Avg. Queue Length", "IO Read Latency", "IO Write Latency", "Read Latency", "Write Latency"}},
      {"Processor", {"% Processor Time"}},
      {"Memory", {"Available MBytes"}},
  };
  for (const auto& [name, counters] : objects) {
    const PdhObject* o = host->FindPdhObject(name);
    ASSERT_NE(o, nullptr) << name;
    // The name is compared as well as found, so a counter whose own spelling differs from the
    // requested one fails.
    for (const char* c : counters) {
      const PdhCounter* counter = o->FindCounter(c);
      ASSERT_NE(counter, nullptr) << name << "\\" << c;
      EXPECT_EQ(counter->name, c);
      // A counter holds one value per instance, and an object without instances still holds one:
      // three instances need three values, none needs one.
      EXPECT_EQ(counter->values.size(), std::max<std::size_t>(o->instances.size(), 1)) << name << "\\" << c;
    }
  }
  EXPECT_EQ(host->FindPdhObject("Hyper-V Hypervisor Logical Processor")->instances.front(), "_Total");
  // The order is free, but no other name may appear: the machines that are paused or off have no
  // memory instance.
  EXPECT_THAT(host->FindPdhObject("Hyper-V Dynamic Memory VM")->instances, UnorderedElementsAre("web01", "db01", "build-lnx"));
}

TEST(DemoHostTest, ProcessesAndOperatingSystem) {
  auto host = Demo();
  ASSERT_TRUE(host);
  auto processes = MustQuery(*host, "", "SELECT * FROM Win32_Process");
  EXPECT_GE(processes.size(), 10u);
  EXPECT_EQ(Text(processes[0], "Name"), "System Idle Process");
  // This namespace is written with a backslash and small letters, while the disk queries above use
  // root/CIMV2; both spellings must reach the same classes.
  auto os = MustQuery(*host, "root\\cimv2", "SELECT Caption, LastBootUpTime FROM Win32_OperatingSystem");
  ASSERT_EQ(os.size(), 1u);
  // The boot time stays text, with its offset from UTC in minutes: +060 is one hour ahead.
  EXPECT_EQ(Text(os[0], "LastBootUpTime"), "20260112064102.000000+060");
}

TEST(DemoHostTest, TheDocumentReadsBackFromItsText) {
  // Parsing the demo's JSON text directly shows that it is a valid fixture in itself. The result
  // is compared with the ready-made host by its number of files.
  auto host = Host::Parse(DemoHostJson());
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_EQ(host.value()->files().size(), Demo()->files().size());
}

}  // namespace
}  // namespace hv::sim
