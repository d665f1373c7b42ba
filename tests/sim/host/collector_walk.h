// Walks a simulated host the way the inventory collectors do (object paths cut apart, LIKE
// patterns built from identifiers) and checks that every step finds what it looks for.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/host.h"
#include "sim/wql.h"
#include "tests/sim/host/plugin_queries.h"
#include "tests/sim/host/sim_test_util.h"

namespace hv::sim::testing {

// Runs a query that is expected to succeed. A failure is recorded without ending the test and
// gives an empty list, so callers must check for rows before they index.
inline std::vector<wmi::Row> MustQuery(const Host& host, std::string_view ns, const std::string& wql) {
  auto rows = RunWql(host, ns, wql);
  EXPECT_TRUE(rows.ok()) << wql << ": " << (rows.ok() ? "" : rows.error().Text());
  return rows.ok() ? std::move(rows).value() : std::vector<wmi::Row>{};
}

// What one adapter's walk found. A step that finds nothing leaves its field empty or zero, so a
// VLAN of 0 also means that no VLAN row was there.
struct AdapterWalk {
  std::string mac;
  std::string kind;
  std::vector<std::string> addresses;
  std::string switch_name;
  std::int64_t vlan = 0;
  std::string legacy_switch_name;
  std::int64_t legacy_vlan = 0;
  QueryArguments args;  // the arguments this adapter produced
};

// The synthetic then emulated adapters of a running machine, walked through both namespaces.
inline std::vector<AdapterWalk> WalkAdapters(const Host& host, const std::string& vm_id, bool legacy) {
  namespace wql = repositories::wql;
  std::vector<AdapterWalk> out;
  std::vector<wmi::Row> ports;
  // The order of the two queries fixes the order of the result, which callers rely on when they
  // index it.
  for (const auto* query : {&wql::kSyntheticEthernetPort, &wql::kEmulatedEthernetPort}) {
    for (auto& r : MustQuery(host, kCurrent, Sprintf(query->format, vm_id))) {
      ports.push_back(std::move(r));
    }
  }
  for (const auto& port : ports) {
    AdapterWalk w;
    w.mac = Text(port, "PermanentAddress");
    w.kind = Text(port, "ElementName");
    w.args.vm_id = vm_id;
    w.args.mac = w.mac;
    const auto device = Split(Text(port, "DeviceID"), ':');
    EXPECT_GE(device.size(), 2u);
    // The adapter's identifier is the second part of DeviceID, as in "X:ID". Without it no later
    // pattern can be built, so the port is dropped from the result.
    if (device.size() < 2) continue;
    const std::string adapter = device[1];
    const std::string system = Text(port, "SystemName");
    // In the actual text, system and adapter are joined by two backslashes and each one inside the
    // adapter is doubled: A\B becomes A\\B.
    w.args.ip_pattern = system + "\\\\" + Replace(adapter, "\\", "\\\\");
    auto ip = MustQuery(host, kCurrent, Sprintf(wql::kGuestNetworkAdapterConfiguration.format, w.args.ip_pattern));
    if (!ip.empty()) w.addresses = Texts(ip[0], "IPAddresses");
    // This pattern is escaped one level deeper than the IP pattern: four backslashes join the
    // parts, and A\B becomes A\\\\B. Swapping the two patterns would make the lookups miss.
    w.args.port_pattern = system + "\\\\\\\\" + Replace(adapter, "\\", "\\\\\\\\");
    auto alloc = MustQuery(host, kCurrent, Sprintf(wql::kEthernetPortAllocationSettingData.format, w.args.port_pattern));
    EXPECT_EQ(alloc.size(), 1u) << w.mac;
    if (!alloc.empty() && !Texts(alloc[0], "HostResource").empty()) {
      // The first HostResource is an object path. Its second comma-separated part is cut at the
      // equals sign, so P="x",Name="ID" leaves "ID" with its quotes on.
      const auto parts = Split(Texts(alloc[0], "HostResource")[0], ',');
      EXPECT_GE(parts.size(), 2u);
      const auto kv = Split(parts.size() > 1 ? parts[1] : "", '=');
      EXPECT_GE(kv.size(), 2u);
      // Taking the quotes off subtracts 2 from an unsigned size, so a value shorter than two
      // characters must not get there.
      if (kv.size() >= 2 && kv[1].size() > 1) {
        w.args.switch_id = kv[1].substr(1, kv[1].size() - 2);
        auto sw = MustQuery(host, kCurrent, Sprintf(wql::kVirtualEthernetSwitch.format, w.args.switch_id));
        EXPECT_EQ(sw.size(), 1u);
        if (!sw.empty()) w.switch_name = Text(sw[0], "ElementName");
      }
    }
    // The port's ElementName decides which settings class is asked. A name that is neither of the
    // two fails the check below and is looked up as a synthetic adapter.
    const repositories::WmiQuery& setting_query =
        w.kind == "Legacy Network Adapter" ? wql::kLegacyNetworkPortSettingData : wql::kNetworkPortSettingData;
    EXPECT_TRUE(w.kind == "Legacy Network Adapter" || w.kind == "Network Adapter") << w.kind;
    auto setting = MustQuery(host, kCurrent, Sprintf(setting_query.format, w.mac));
    EXPECT_EQ(setting.size(), 1u) << w.mac;
    if (!setting.empty()) {
      const auto parts = Split(Text(setting[0], "InstanceID"), '\\');
      EXPECT_GE(parts.size(), 2u);
      if (parts.size() >= 2) {
        // The VLAN key is the part of InstanceID after its first backslash, up to the next one if
        // there is any.
        w.args.vlan_key = parts[1];
        auto vlan = MustQuery(host, kCurrent, Sprintf(wql::kVlanV2.format, parts[1]));
        if (!vlan.empty()) w.vlan = Integer(vlan[0], "AccessVlanId");
      }
    }
    if (legacy) {
      // The legacy pass sends the same settings query to the older namespace, where the path is
      // found in Connection instead of HostResource.
      auto old = MustQuery(host, kLegacy, Sprintf(setting_query.format, w.mac));
      EXPECT_EQ(old.size(), 1u);
      if (!old.empty() && !Texts(old[0], "Connection").empty()) {
        const auto parts = Split(Texts(old[0], "Connection")[0], ',');
        const auto kv = Split(parts.size() > 1 ? parts[1] : "", '=');
        EXPECT_GE(kv.size(), 2u);
        if (kv.size() >= 2) {
          // Unlike switch_id, the port name keeps its quotes, and both legacy queries below
          // receive it that way.
          w.args.quoted_port_name = kv[1];
          auto sp = MustQuery(host, kLegacy, Sprintf(wql::kSwitchPortV1.format, kv[1]));
          EXPECT_EQ(sp.size(), 1u);
          if (!sp.empty()) {
            w.args.legacy_switch_id = Text(sp[0], "SystemName");
            auto vs = MustQuery(host, kLegacy, Sprintf(wql::kSwitchV1.format, w.args.legacy_switch_id));
            EXPECT_EQ(vs.size(), 1u);
            if (!vs.empty()) w.legacy_switch_name = Text(vs[0], "ElementName");
          }
          auto vlan = MustQuery(host, kLegacy, Sprintf(wql::kVlanV1.format, kv[1]));
          if (!vlan.empty()) w.legacy_vlan = Integer(vlan[0], "AccessVLAN");
        }
      }
    }
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace hv::sim::testing
