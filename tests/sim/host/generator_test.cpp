#include "sim/generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "lib/context/clock.h"
#include "lib/json/marshal.h"
#include "sim/pdh.h"
#include "sim/wql.h"
#include "src/performance/performance.h"
#include "tests/sim/host/collector_walk.h"
#include "tests/sim/host/plugin_queries.h"
#include "tests/sim/host/sim_test_util.h"
#include "tests/src/repositories/bulk_env.h"

namespace hv::sim {
namespace {

using namespace testing;  // NOLINT

TEST(GeneratorTest, FiftyMachinesLoadAndAnswerEveryQuery) {
  GeneratorOptions options;
  options.vm_count = 50;
  options.seed = 7;
  options.legacy_namespace = true;
  auto host = GenerateHost(options);
  ASSERT_TRUE(host.ok()) << host.error().Text();
  const Host& h = *host.value();

  auto vms = MustQuery(h, kCurrent, PluginQueries({})[0].wql);
  ASSERT_EQ(vms.size(), 50u);
  int running = 0, with_checkpoints = 0, replicated = 0, with_endpoint = 0, legacy_adapters = 0, vlans = 0;
  for (const auto& vm : vms) {
    const std::string id = Text(vm, "Name");
    const bool on = Integer(vm, "EnabledState") == 2;
    running += on;
    QueryArguments args;
    args.vm_id = id;
    if (on) {
      auto adapters = WalkAdapters(h, id, /*legacy=*/true);
      EXPECT_FALSE(adapters.empty()) << id;
      for (const auto& a : adapters) {
        EXPECT_FALSE(a.addresses.empty()) << id;
        EXPECT_EQ(a.switch_name, a.legacy_switch_name) << id;
        EXPECT_EQ(a.vlan, a.legacy_vlan) << id;
        legacy_adapters += a.kind == "Legacy Network Adapter";
        vlans += a.vlan != 0;
      }
      if (!adapters.empty()) args = adapters[0].args;
      auto kvp = MustQuery(h, kCurrent, PluginQueries(args)[5].wql);
      ASSERT_EQ(kvp.size(), 1u);
      for (const auto& item : Texts(kvp[0], "GuestExchangeItems")) with_endpoint += item.find("QuendaloriaID") != std::string::npos;
      EXPECT_FALSE(MustQuery(h, kCurrent, PluginQueries(args)[8].wql).empty()) << id;  // processors
      EXPECT_FALSE(MustQuery(h, kCurrent, PluginQueries(args)[9].wql).empty()) << id;  // logical disks
    }
    const auto q = PluginQueries(args);
    for (std::size_t i : {2u, 5u, 6u, 7u, 10u, 11u}) EXPECT_FALSE(MustQuery(h, q[i].wmi_namespace, q[i].wql).empty()) << q[i].wql;
    for (const auto& query : q) {
      // Without a switch port the two legacy port queries are not valid WQL, as on Windows.
      const std::string op = query.operation;
      if ((op == "GetVLANv1" || op == "GetvSwitchPortV1") && args.quoted_port_name.empty()) continue;
      auto rows = RunWql(h, query.wmi_namespace, query.wql);
      EXPECT_TRUE(rows.ok()) << query.operation << ": " << query.wql << ": " << rows.error().Text();
      // The rows the index narrows to are exactly those of a full evaluation.
      auto scanned = RunWql(h, query.wmi_namespace, WithoutIndex(query.wql));
      if (rows.ok() && scanned.ok()) {
        EXPECT_EQ(RowsText(*rows), RowsText(*scanned)) << query.wql;
      }
    }
    // Disk files exist; checkpoint parents are checkpoints of the same machine.
    auto sasd = MustQuery(h, kCurrent, q[10].wql);
    for (const auto& s : sasd) EXPECT_TRUE(h.FileSize(Texts(s, "HostResource").at(0)).has_value());
    auto checkpoints = MustQuery(h, kCurrent, q[27].wql);
    with_checkpoints += !checkpoints.empty();
    for (const auto& c : checkpoints) {
      const std::string parent = Text(c, "Parent");
      if (parent.empty()) continue;
      std::string key = parent.substr(parent.rfind(':') + 1);
      key = key.substr(0, key.find('"'));
      bool found = false;
      for (const auto& other : checkpoints) found = found || Text(other, "ConfigurationID") == key;
      EXPECT_TRUE(found) << parent;
    }
    replicated += !MustQuery(h, kCurrent, q[3].wql).empty();
  }
  // The mix the generator promises.
  EXPECT_GT(running, 30);
  EXPECT_LT(running, 50);
  EXPECT_GT(with_checkpoints, 10);
  EXPECT_GT(replicated, 3);
  EXPECT_GT(with_endpoint, 15);
  EXPECT_GT(legacy_adapters, 0);
  EXPECT_GT(vlans, 0);
  EXPECT_EQ(MustQuery(h, "root\\MSCluster", PluginQueries({})[33].wql).size(), 2u);
  EXPECT_NE(h.FindPdhObject("Hyper-V Hypervisor Virtual Processor"), nullptr);
}

using Json = nlohmann::ordered_json;

// The performance report (JSON) and its log lines over a host's counters.
std::pair<std::string, std::vector<std::string>> PerformanceOf(std::shared_ptr<const Host> host) {
  context::FakeClock clock;
  SimPdh pdh(std::move(host));
  auto log = std::make_shared<hv::testing::RecordingLog>();
  auto service = performance::NewPerformance(performance::NewPerformanceInfo(
      log, "txn-3", [&] { return std::make_shared<pdh::PerfWinCollect>(pdh, clock); }));
  auto report = service->PerformanceSummary();
  std::string text = report.ok() ? json::Marshal(*report).value() : "error: " + report.error().Text();
  return {text, hv::testing::LogLines(*log)};
}

// Widening a host to real size leaves every report the plugin makes of it as it was: the
// selected properties keep their values, the checkpoints' copies of the settings are not
// selected by the machines' conditions and the added KVP items are not ones the plugin reads.
TEST(GeneratorTest, RealSizeHostsGiveTheReportsOfTheNarrowHost) {
  struct Layout {
    const char* name;
    bool current, legacy;
  };
  for (const Layout& layout : {Layout{"current", true, false}, Layout{"current and legacy", true, true},
                               Layout{"legacy-only", false, true}}) {
    GeneratorOptions options;
    options.vm_count = 30;
    options.seed = 11;
    options.current_namespace = layout.current;
    options.legacy_namespace = layout.legacy;
    auto narrow = GenerateHost(options);
    options.real_size = true;
    auto real = GenerateHost(options);
    ASSERT_TRUE(narrow.ok() && real.ok()) << layout.name;
    for (auto mode : {config::CollectionMode::kPerVM, config::CollectionMode::kBulk}) {
      const std::string what = std::string(layout.name) + (mode == config::CollectionMode::kBulk ? ", bulk" : ", perVM");
      const auto inventory = hv::testing::InventoryIn(mode, *narrow);
      const auto real_inventory = hv::testing::InventoryIn(mode, *real);
      ASSERT_EQ(inventory.json.rfind("error", 0), std::string::npos) << what << ": " << inventory.json;
      hv::testing::ExpectSame(inventory, real_inventory, "inventory, " + what);
      EXPECT_EQ(inventory.queries, real_inventory.queries) << what;
      const auto relations = hv::testing::RelationsIn(mode, *narrow);
      const auto real_relations = hv::testing::RelationsIn(mode, *real);
      hv::testing::ExpectSame(relations, real_relations, "relations, " + what);
      EXPECT_EQ(relations.queries, real_relations.queries) << what;
    }
    const auto performance = PerformanceOf(*narrow);
    EXPECT_EQ(performance, PerformanceOf(*real)) << layout.name;
    EXPECT_EQ(performance.first.rfind("error", 0), std::string::npos) << performance.first;
  }
}

// The rows of one class of a document ({} when the class is absent).
const Json& Rows(const Json& doc, const std::string& ns, const std::string& cls) {
  static const Json kNone = Json::array();
  auto n = doc["wmi"].find(ns);
  if (n == doc["wmi"].end()) return kNone;
  auto c = n->find(cls);
  return c == n->end() ? kNone : (*c)["instances"];
}

// A host of real size holds the narrow host's rows, each with the properties of the real
// schema added (and only those), plus per checkpoint its own copies of the machine's memory,
// storage and port setting rows, and 18 intrinsic KVP items of a real item's size per
// running guest.
TEST(GeneratorTest, RealSizeHostsHoldTheNarrowRowsWidenedAndTheCheckpointsCopies) {
  GeneratorOptions options;
  options.vm_count = 40;
  options.seed = 3;
  options.legacy_namespace = true;
  const Json narrow = GenerateHostDocument(options);
  options.real_size = true;
  const Json real = GenerateHostDocument(options);

  // Checkpoint id -> machine id.
  std::map<std::string, std::string> checkpoints;
  for (const auto& row : Rows(narrow, kCurrent, "Msvm_VirtualSystemSettingData")) {
    if (row["VirtualSystemType"] == "Microsoft:Hyper-V:Snapshot:Realized") {
      checkpoints[row["ConfigurationID"].get<std::string>()] = row["VirtualSystemIdentifier"].get<std::string>();
    }
  }
  ASSERT_GT(checkpoints.size(), 10u);
  auto checkpoint_of = [&](const Json& row) -> std::string {
    const std::string id = row.value("InstanceID", "");
    for (const auto& [cp, vm] : checkpoints) {
      if (id.rfind("Microsoft:" + cp + "\\", 0) == 0) return cp;
    }
    return "";
  };

  // Classes whose rows each checkpoint copies.
  const std::set<std::pair<std::string, std::string>> copied = {
      {kCurrent, "Msvm_MemorySettingData"},
      {kCurrent, "Msvm_StorageAllocationSettingData"},
      {kCurrent, "Msvm_SyntheticEthernetPortSettingData"},
      {kCurrent, "Msvm_EmulatedEthernetPortSettingData"},
      {kCurrent, "Msvm_EthernetPortAllocationSettingData"},
      {kLegacy, "Msvm_MemorySettingData"},
      {kLegacy, "Msvm_ResourceAllocationSettingData"},
      {kLegacy, "Msvm_SyntheticEthernetPortSettingData"},
      {kLegacy, "Msvm_EmulatedEthernetPortSettingData"},
  };
  int copies = 0;
  for (const auto& [ns, classes] : narrow["wmi"].items()) {
    for (const auto& [cls, body] : classes.items()) {
      const Json& wide = real["wmi"][ns][cls];
      const std::size_t own = body["properties"].size();
      // The narrow schema first, then only properties it does not have.
      ASSERT_GE(wide["properties"].size(), own) << cls;
      std::set<std::string> names;
      for (const auto& p : wide["properties"]) EXPECT_TRUE(names.insert(ToLowerAscii(p.get<std::string>())).second) << cls << " " << p;
      for (std::size_t i = 0; i < own; ++i) EXPECT_EQ(wide["properties"][i], body["properties"][i]) << cls;

      // The narrow rows in order, each with its values unchanged; every other row a copy of
      // a checkpoint (or a disk drive of the current namespace, which the narrow host omits).
      std::map<std::string, int> copies_of;  // checkpoint -> rows
      std::size_t next = 0;
      for (const auto& row : wide["instances"]) {
        Json projected = Json::object();
        for (const auto& [k, v] : row.items()) {
          bool narrow_property = false;
          for (std::size_t i = 0; i < own; ++i) narrow_property = narrow_property || body["properties"][i] == k;
          if (narrow_property && k != "GuestIntrinsicExchangeItems") projected[k] = v;
        }
        Json expected = next < body["instances"].size() ? body["instances"][next] : Json();
        if (expected.is_object()) expected.erase("GuestIntrinsicExchangeItems");
        if (projected == expected) {
          ++next;
          continue;
        }
        const std::string cp = checkpoint_of(row);
        if (ns == kCurrent && cls == "Msvm_ResourceAllocationSettingData" && row["ElementName"] == "Hard Drive") continue;
        ASSERT_FALSE(cp.empty()) << ns << " " << cls << ": a row neither of the narrow host nor a copy: " << row.dump();
        EXPECT_TRUE(copied.count({ns, cls})) << cls;
        EXPECT_EQ(row.value("InstanceID", "").find(checkpoints[cp]), std::string::npos) << cls;
        ++copies_of[cp];
        ++copies;
      }
      EXPECT_EQ(next, body["instances"].size()) << ns << " " << cls << ": narrow rows missing";
      // A checkpoint copies exactly the rows its machine has of the class.
      for (const auto& [cp, n] : copies_of) {
        int machine_rows = 0;
        for (const auto& row : body["instances"]) machine_rows += row.value("InstanceID", "").find(checkpoints[cp]) != std::string::npos;
        EXPECT_EQ(n, machine_rows) << ns << " " << cls << " " << cp;
      }
    }
  }
  EXPECT_GT(copies, 100);

  // The widths of the real schemas.
  const std::pair<const char*, std::pair<int, int>> widths[] = {
      {"Msvm_ComputerSystem", {45, 50}},
      {"Msvm_VirtualSystemSettingData", {65, 75}},
      {"Msvm_MemorySettingData", {40, 45}},
      {"Msvm_StorageAllocationSettingData", {40, 48}},
      {"Msvm_EthernetPortAllocationSettingData", {36, 45}},
      {"Msvm_SyntheticEthernetPortSettingData", {38, 45}},
      {"Msvm_SyntheticEthernetPort", {52, 60}},
      {"Msvm_EmulatedEthernetPort", {52, 60}},
      {"Msvm_HeartbeatComponentSettingData", {28, 45}},
  };
  for (const auto& [cls, range] : widths) {
    const int n = static_cast<int>(real["wmi"][kCurrent][cls]["properties"].size());
    EXPECT_GE(n, range.first) << cls;
    EXPECT_LE(n, range.second) << cls;
  }
  // Values of a real row's size: the current namespace takes several times the room.
  EXPECT_GT(real["wmi"][kCurrent].dump().size(), 3 * narrow["wmi"][kCurrent].dump().size());

  // 18 intrinsic items per running guest, of a real item's size, the plugin's among them.
  int running = 0;
  for (const char* ns : {kCurrent, kLegacy}) {
    for (const auto& row : Rows(real, ns, "Msvm_KvpExchangeComponent")) {
      const auto& items = row["GuestIntrinsicExchangeItems"];
      if (row["EnabledState"] != 2) {
        EXPECT_TRUE(items.empty());
        continue;
      }
      ++running;
      ASSERT_EQ(items.size(), 18u) << ns;
      std::set<std::string> names;
      for (const auto& item : items) {
        const std::string text = item.get<std::string>();
        EXPECT_GE(text.size(), 400u) << text;
        EXPECT_LE(text.size(), 800u) << text;
        constexpr std::string_view kName = "NAME=\"Name\" TYPE=\"string\"><VALUE>";
        const auto at = text.find(kName);
        ASSERT_NE(at, std::string::npos) << text;
        const auto start = at + kName.size();
        names.insert(text.substr(start, text.find('<', start) - start));
      }
      EXPECT_EQ(names.size(), 18u);
      EXPECT_TRUE(names.count("OSName") && names.count("OSVersion")) << ns;
    }
  }
  EXPECT_GT(running, 40);
}

TEST(GeneratorTest, TheSameOptionsGiveTheSameHost) {
  GeneratorOptions a;
  a.vm_count = 5;
  a.seed = 3;
  GeneratorOptions b = a;
  b.seed = 4;
  EXPECT_EQ(GenerateHostDocument(a), GenerateHostDocument(a));
  EXPECT_NE(GenerateHostDocument(a), GenerateHostDocument(b));
}

TEST(GeneratorTest, OptionsShapeTheHost) {
  GeneratorOptions options;
  options.vm_count = 0;
  options.cluster = false;
  options.iscsi_targets = 0;
  options.query_latency_ms = 5;
  auto host = GenerateHost(options);
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_TRUE(MustQuery(*host.value(), kCurrent, PluginQueries({})[0].wql).empty());
  EXPECT_EQ(host.value()->FindNamespace("root\\MSCluster"), nullptr);
  EXPECT_EQ(host.value()->FindNamespace(kLegacy), nullptr);
  EXPECT_TRUE(host.value()->iscsi_targets().empty());
  EXPECT_EQ(host.value()->query_latency().count(), 5);
  auto cluster = RunWql(*host.value(), "root\\MSCluster", "SELECT Name,QuorumType FROM MSCluster_Cluster");
  ASSERT_FALSE(cluster.ok());
  EXPECT_EQ(cluster.error().As<wmi::WmiError>()->kind(), wmi::FailureKind::kInvalidNamespace);
}

}  // namespace
}  // namespace hv::sim
