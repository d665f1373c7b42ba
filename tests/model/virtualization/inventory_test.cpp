/*
 * Pins three views of the inventory records: how addresses parse and print, which JSON the records
 * marshal to, and how Sprintf renders them. The JSON tests compare whole strings, so key names,
 * key order and the choice between omitting an empty value and writing it are all fixed here.
 * Addresses from IP::Parse and times from Time::FromUnix go through both the JSON and the Sprintf
 * tests, so a change to either text form breaks several of them together.
 */
#include "model/virtualization/inventory/inventory.h"

#include <gtest/gtest.h>

#include "lib/json/marshal.h"

namespace hv::model::inventory {
namespace {

// A failed Marshal is recorded without ending the test, since the fatal ASSERT macros cannot be
// used in a function that returns a value. The empty string returned then equals no expected JSON,
// so the caller's comparison fails as well.
std::string JSON(const auto& value) {
  auto text = json::Marshal(value);
  EXPECT_TRUE(text.ok()) << text.error().Text();
  return text.ok() ? *text : std::string();
}

TEST(InventoryIPTest, ParsesAndWritesAddressesInTheirCanonicalForms) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: not an address
  };
  // Mapped addresses are recognised by value, not by spelling: in ::ffff:c000:221 the groups c000
  // and 0221 are the bytes 192, 0, 2 and 33. The 64:ff9b prefix is not the mapped one, so its
  // dotted tail turns into hex groups.
  const Case cases[] = {
      {"192.168.1.10", "192.168.1.10"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"fe80::215:5dff:fe01:a0b1", "fe80::215:5dff:fe01:a0b1"},
      {"FE80:0000:0000:0000:0215:5DFF:FE01:A0B1", "fe80::215:5dff:fe01:a0b1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},   // the first of two equal runs
      {"2001:db8:0:0:0:1:0:0", "2001:db8::1:0:0"},     // the longer run wins
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::ffff:192.0.2.33", "192.0.2.33"},  // IPv4-mapped: dotted
      {"::ffff:c000:221", "192.0.2.33"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"192.168.01.1", nullptr},  // leading zero
      {"256.1.1.1", nullptr},
      {"1.2.3", nullptr},
      {"not-an-address", nullptr},
      {"", nullptr},
      {"fe80::1%4", nullptr},  // zone
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" standing for no group
      {"1::2::3", nullptr},
      {"12345::", nullptr},
      {":1::", nullptr},
      {"1:", nullptr},
  };
  for (const Case& c : cases) {
    auto ip = IP::Parse(c.in);
    // Rejected inputs end here, because the checks below need both a parsed address and an
    // expected text.
    if (!c.out) {
      EXPECT_FALSE(ip.has_value()) << c.in;
      continue;
    }
    ASSERT_TRUE(ip.has_value()) << c.in;
    EXPECT_EQ(ip->String(), c.out) << c.in;
  }
}

TEST(InventoryJSONTest, EmptyRecordsKeepTheirAlwaysWrittenKeys) {
  EXPECT_EQ(JSON(Inventory{}), "{}");
  Inventory report;
  report.HostType = std::string(kHostTypeHyperV);
  // An engaged but empty Host is written as {}, while the unset one above leaves no key at all.
  report.Host = Host{};
  EXPECT_EQ(JSON(report), R"({"hostType":"Hyper-V","host":{}})");

  // The three unset switches are written as null, which keeps "not known" apart from false.
  EXPECT_EQ(JSON(Cluster{}), R"({"haEnabled":null,"dpmEnabled":null,"drsEnabled":null,"totalVmotions":0})");
  EXPECT_EQ(JSON(OS{}), R"({"releaseID":""})");
  EXPECT_EQ(JSON(Network{}), R"({"ipEnabled":false})");
  // An unset time is not omitted: it is written as the first instant of year 1.
  EXPECT_EQ(JSON(Snapshot{}),
            R"({"createTime":"0001-01-01T00:00:00Z","quiesced":false,"replaySupported":false})");
  EXPECT_EQ(JSON(IntegrationService{"VSS", false}), R"({"name":"VSS","state":false})");
  EXPECT_EQ(JSON(Guest{}), R"({"dependentToolsInstalled":"","dependentToolsRunning":""})");
  EXPECT_EQ(JSON(Storage{}), "{}");
  EXPECT_EQ(JSON(Memory{}), "{}");
  EXPECT_EQ(JSON(Datastore{}), "{}");
  EXPECT_EQ(JSON(VirtualSwitch{}), "{}");
}

TEST(InventoryJSONTest, AFullGuestIsWrittenInFieldOrder) {
  Guest g;
  g.InstanceID = "5C1E";
  g.GuestName = "web<01>&";
  g.VMState = "2";
  g.VMStatus = "Operating normally";
  // The largest 64-bit unsigned value, 2^64 - 1: a detour through a signed integer or a double
  // would change its digits.
  g.VMUptimeSeconds = 18446744073709551615ull;
  g.OS = OS{"Windows", "10.0", "17763", ""};
  g.VMGeneration = "2";
  Network n;
  n.MacAddress = "00155D01A0B1";
  n.IPv4 = {*IP::Parse("10.0.0.5"), *IP::Parse("::ffff:10.0.0.6")};
  n.IPv6 = {*IP::Parse("FE80::1")};
  n.VlanID = -5;
  n.VSwitchName = "External";
  g.Networks = {n};
  // The fourth number is 0 and gets no key, so memoryType follows minimumBytes directly; "false"
  // is a non-empty text and is written.
  g.Memory = Memory{2147483648ull, 2147483648ull, 536870912ull, 0, "false"};
  g.NoOfvCPU = 4;
  Snapshot child;
  child.Name = "c";
  child.ID = "B";
  // UTC() drops the one-hour offset, so the text ends in Z and reads 22:13:20.12; the trailing
  // zeros of the fraction are cut.
  child.CreateTime = Time::FromUnix(1700000000, 120000000, 3600).UTC();
  child.SizeInBytes = 42;
  Snapshot top;
  top.Name = "t";
  top.ID = "A";
  top.ChildSnapshots = {child};
  g.Snapshots = {top};
  // Cleared only after g.Snapshots took its own copy: the tree entry keeps its child, while the
  // flat list below holds the same snapshot without a childSnapshots key.
  top.ChildSnapshots.clear();
  g.SnapshotsList = {child, top};
  g.SnapshotsCount = 2;
  // An empty disk still takes its place in the array, as {}.
  g.Disks = {Disk{}};
  Replication r;
  r.State = "3";
  r.LastReplicationTimeUTC = Time::FromUnix(-11644473600);  // 1601-01-01
  r.FrequencyInSec = 300;
  r.Port = "80";
  g.Replications = {r};
  g.IntegrationServices = {{"Heartbeat", true}};
  EXPECT_EQ(JSON(g),
            R"({"instanceId":"5C1E","guestName":"web\u003c01\u003e\u0026","vmState":"2",)"
            R"("vmStatus":"Operating normally","vmUptimeSeconds":18446744073709551615,)"
            R"("dependentToolsInstalled":"","dependentToolsRunning":"",)"
            R"("os":{"name":"Windows","version":"10.0","buildNumber":"17763","releaseID":""},"vmGeneration":"2",)"
            R"("networks":[{"macAddress":"00155D01A0B1","ipv4":["10.0.0.5","10.0.0.6"],"ipv6":["fe80::1"],)"
            R"("ipEnabled":false,"vlanID":-5,"vswitchName":"External"}],)"
            R"("memory":{"allocatedBytes":2147483648,"startupBytes":2147483648,"minimumBytes":536870912,)"
            R"("memoryType":"false"},"noOfvCPU":4,)"
            R"("snapshots":[{"name":"t","id":"A","createTime":"0001-01-01T00:00:00Z","childSnapshots":[)"
            R"({"name":"c","id":"B","createTime":"2023-11-14T22:13:20.12Z","quiesced":false,"replaySupported":false,)"
            R"("sizeInBytes":42}],"quiesced":false,"replaySupported":false}],)"
            R"("snapshotsList":[{"name":"c","id":"B","createTime":"2023-11-14T22:13:20.12Z","quiesced":false,)"
            R"("replaySupported":false,"sizeInBytes":42},{"name":"t","id":"A","createTime":"0001-01-01T00:00:00Z",)"
            R"("quiesced":false,"replaySupported":false}],"snapshotsCount":2,"disks":[{}],)"
            R"("replications":[{"state":"3","lastReplicationTimeUTC":"1601-01-01T00:00:00Z","frequencyInSec":300,)"
            R"("port":"80"}],"integrationServices":[{"name":"Heartbeat","state":true}]})");
}

TEST(InventoryJSONTest, HostClusterAndStorage) {
  Host h;
  Cluster c;
  c.Name = "CL";
  c.States = {{"Cluster Name", "2"}};
  c.QuorumPolicy = "Node Majority";
  // States are texts, so "0" is not an empty value and stays, unlike the numeric 0 in the volume
  // below.
  c.Nodes = {{"N1", "-1"}, {"N2", "0"}};
  c.CSVs = {{"CSV01", 10, 0, ""}};
  h.Cluster = c;
  // The second LUN has neither a name nor partitions and becomes {}, and Storage's empty second
  // member gets no key. Storage precedes the cluster in the output although it is set later: the
  // record decides the order, not the assignments.
  h.Storage = Storage{{{"iqn.x", "Inactive", {{"MSFT", 2}, {"", 0}}}}, {}};
  EXPECT_EQ(JSON(h),
            R"({"storage":{"iSCSIs":[{"targetName":"iqn.x","status":"Inactive","luns":[{"diskName":"MSFT",)"
            R"("noOfPartition":2},{}]}]},"cluster":{"name":"CL","haEnabled":null,"dpmEnabled":null,)"
            R"("drsEnabled":null,"totalVmotions":0,"states":[{"name":"Cluster Name","state":"2"}],)"
            R"("quorumPolicy":"Node Majority","nodes":[{"name":"N1","state":"-1"},{"name":"N2","state":"0"}],)"
            R"("csvs":[{"name":"CSV01","capacityInBytes":10}]}})");
}

TEST(InventoryFormatTest, RecordsPrintWithFieldNames) {
  ClusterNode n{"N1", "-1"};
  EXPECT_EQ(Sprintf("%+v", n), "{Name:N1 State:-1}");
  EXPECT_EQ(Sprintf("%v", n), "{N1 -1}");
  OS os{"Windows", "", "", ""};
  Guest g;
  g.OS = os;
  const std::string text = Sprintf("%+v", g);
  // Unlike in JSON, empty fields are printed here, with nothing after the colon. A set optional
  // prints as its record and an unset one as <nil>.
  EXPECT_NE(text.find("OS:{Name:Windows Version: BuildNumber: ReleaseID:}"), std::string::npos) << text;
  EXPECT_NE(text.find("Memory:<nil>"), std::string::npos) << text;
}

TEST(InventoryFormatTest, TimesPrintInRFC3339AndAddressesAsText) {
  Snapshot s;
  s.Name = "t";
  // The offset is kept this time: 22:13:20 UTC plus 3600 seconds prints as 23:13:20 with +01:00.
  s.CreateTime = Time::FromUnix(1700000000, 120000000, 3600);
  EXPECT_EQ(Sprintf("%+v", s),
            "{Name:t Description: ID: CreateTime:2023-11-14T23:13:20.12+01:00 ChildSnapshots:[] State: "
            "Quiesced:false ReplaySupported:false SizeInBytes:0}");
  // Empty texts leave only their separators: the three spaces after t surround the empty
  // Description and ID.
  EXPECT_EQ(Sprintf("%v", s), "{t   2023-11-14T23:13:20.12+01:00 []  false false 0}");

  Replication r;
  r.State = "3";
  EXPECT_EQ(Sprintf("%v", r), "{3   <nil> 0     }");
  r.LastReplicationTimeUTC = Time::FromUnix(-11644473600);
  EXPECT_EQ(Sprintf("%v", r), "{3   1601-01-01T00:00:00Z 0     }");

  Inventory report;
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(Sprintf("%+v", report).rfind("{CreateTimeUTC:<nil> PartnerID:", 0), 0u) << Sprintf("%+v", report);

  Network n;
  n.IPv4 = {*IP::Parse("10.0.0.5")};
  // The mapped address prints dotted even in the IPv6 list: the form follows the address, not the
  // field that holds it.
  n.IPv6 = {*IP::Parse("FE80::1"), *IP::Parse("::ffff:192.0.2.1")};
  EXPECT_EQ(Sprintf("%+v", n),
            "{MacAddress: IPv4:[10.0.0.5] IPv6:[fe80::1 192.0.2.1] IPEnabled:false PortGroup: VlanID:0 "
            "VSwitchName:}");
}

}  // namespace
}  // namespace hv::model::inventory
