#include "sim/generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/wql.h"
#include "tests/sim/host/collector_walk.h"
#include "tests/sim/host/plugin_queries.h"
#include "tests/sim/host/sim_test_util.h"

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
