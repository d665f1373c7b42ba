/*
 * Lists a guest's network adapters with MAC address, switch name, VLAN and, on the v2 path, IP
 * addresses. Get queries the ports in the v2 WMI namespace and turns to the older one only if that
 * query fails; the namespace that answers decides whether parseV2 or parseV1 builds the records.
 * The lookups for each port follow references from one WMI object to the next by cutting
 * identifiers out of DeviceID, InstanceID and object path strings. A missing link gives an empty
 * or zero field, while a failed query ends the whole list with an error.
 */
#include "src/inventory/network.h"

#include "lib/util/strings.h"
#include "src/common/recovery.h"
#include "src/inventory/strings.h"

namespace hv::inventory {

namespace {

constexpr std::string_view kNamespaceV2 = "root\\virtualization\\v2";
constexpr std::string_view kNamespaceV1 = "root\\virtualization";

// The second ':'-separated part of the port's DeviceID (the adapter identifier), if any.
std::optional<std::string_view> AdapterID(const entities::MsvmSyntheticEthernetPort& port) {
  auto parts = Split(port.DeviceID, ':');
  if (parts.size() < 2) return std::nullopt;
  return parts[1];
}

// The value of the second comma-separated key of an object path ("Name=\"x\"" -> "\"x\""),
// if the path has one.
std::optional<std::string_view> SecondKeyValue(std::string_view object_path) {
  auto parts = Split(object_path, ',');
  if (parts.size() < 2) return std::nullopt;
  auto kv = Split(parts[1], '=');
  if (kv.size() < 2) return std::nullopt;
  return kv[1];
}

}  // namespace

std::pair<bool, bool> checkIPAddressType(std::string_view text, io::Writer& out) {
  if (!report::IP::Parse(text)) {
    // The address comes from the guest: cut and escaped, it stays one line.
    (void)out.Write(Sprintf("Invalid IP Address: %s\n", util::CutEchoed(text)));
    return {false, false};
  }
  return {text.find('.') != std::string_view::npos, text.find(':') != std::string_view::npos};
}

Step<network::Addresses> network::getIP(const entities::MsvmSyntheticEthernetPort& port) {
  auto adapter = AdapterID(port);
  if (!adapter) return Addresses{};
  // The literal stands for two backslashes and those inside the adapter identifier are doubled as
  // well, so VM1 and A\B give VM1\\A\\B.
  const std::string pattern = port.SystemName + "\\\\" + ReplaceAll(*adapter, "\\", "\\\\");
  auto rows = wmi->GetMsvm_GuestNetworkAdapterConfiguration(pattern);
  if (!rows.error.ok()) return Errorf("error while fetching data for network ip ; error %v", rows.error);
  Addresses out;
  if (rows.value.empty()) return out;
  // Only the first configuration row is read, even if the pattern matches several.
  for (const std::string& text : rows.value.front().IPAddresses) {
    auto [v4, v6] = checkIPAddressType(text, *stdout_);
    if (!v4 && !v6) continue;
    // A true flag means that Parse has already accepted this same text, so the optional holds a
    // value.
    const report::IP ip = *report::IP::Parse(text);
    if (v4) out.ipv4.push_back(ip);
    if (v6) out.ipv6.push_back(ip);
  }
  return out;
}

Step<std::string> network::getSwitchV2(const entities::MsvmSyntheticEthernetPort& port) {
  auto adapter = AdapterID(port);
  if (!adapter) return std::string();
  // Four backslashes stand here for each one, twice as many as in getIP: VM1 and A\B give
  // VM1\\\\A\\\\B. The two patterns are therefore not interchangeable.
  const std::string pattern = port.SystemName + "\\\\\\\\" + ReplaceAll(*adapter, "\\", "\\\\\\\\");
  auto rows = wmi->GetMsvm_EthernetPortAllocationSettingData(pattern);
  if (!rows.error.ok()) return Errorf("error while fetching data for guest switch id ; error %v", rows.error);
  if (rows.value.empty() || rows.value.front().HostResource.empty()) return std::string();
  auto value = SecondKeyValue(rows.value.front().HostResource.front());
  // A value of at least two characters is needed to strip the quotes below: substr(1) throws on an
  // empty view, and size() - 2 would wrap around for a single character.
  if (!value || value->size() <= 1) return std::string();
  // Drops the first and last character, the quotes: "AB" has size 4, so substr(1, 2) leaves AB.
  const std::string switch_id(value->substr(1, value->size() - 2));
  auto switches = wmi->GetMsvm_VirtualEthernetSwitch(switch_id);
  if (!switches.error.ok()) return Errorf("error while fetching data for guest switch name ; error %v", switches.error);
  if (switches.value.empty()) return std::string();
  return switches.value.front().ElementName;
}

Step<std::vector<entities::MsvmEthernetPortSettingData>> network::getPortSetting(
    const entities::MsvmSyntheticEthernetPort& port) {
  // The port's display name selects the query, and the match is exact; any other name is an error,
  // which ends the list for this guest.
  if (port.ElementName == "Legacy Network Adapter") {
    auto rows = wmi->GetLegacyNetworkPortSettingData(port.PermanentAddress);
    return {std::move(rows.value), std::move(rows.error)};
  }
  if (port.ElementName == "Network Adapter") {
    auto rows = wmi->GetNetworkPortSettingData(port.PermanentAddress);
    return {std::move(rows.value), std::move(rows.error)};
  }
  return Errorf("Unknown network port type %s", port.ElementName);
}

Step<std::int64_t> network::getVlanV2(const entities::MsvmSyntheticEthernetPort& port) {
  auto setting = getPortSetting(port);
  if (!setting.error.ok()) return Errorf("error while fetching port setting for vlan; error %v", setting.error);
  if (setting.value.empty()) return std::int64_t{0};
  // The second '\'-separated piece is the lookup key: Microsoft:VM1\P1 gives P1. Without a
  // backslash there is no key, and the VLAN is reported as 0.
  auto parts = Split(setting.value.front().InstanceID, '\\');
  if (parts.size() < 2) return std::int64_t{0};
  auto vlan = wmi->GetVLANv2(std::string(parts[1]));
  if (vlan.error.ok() && !vlan.value.empty()) return vlan.value.front().AccessVlanId;
  // Reached both when the query failed and when it found no row; in the second case the error is
  // ok, so 0 stands for no VLAN setting.
  return {std::int64_t{0}, vlan.error};
}

Step<std::string> network::getPortNameV1(const entities::MsvmSyntheticEthernetPort& port) {
  // The error is not checked here but returned beside the name, so callers must test it before
  // using the name.
  auto setting = getPortSetting(port);
  if (!setting.value.empty() && !setting.value.front().Connection.empty()) {
    if (auto value = SecondKeyValue(setting.value.front().Connection.front())) {
      // Unlike the switch identifier in getSwitchV2, this value keeps its surrounding quotes when
      // passed to the v1 queries.
      return {std::string(*value), setting.error};
    }
  }
  return {std::string(), setting.error};
}

Step<std::string> network::getSwitchV1(const entities::MsvmSyntheticEthernetPort& port) {
  auto name = getPortNameV1(port);
  if (!name.error.ok()) return Errorf("error while fetching port name; error %v", name.error);
  if (name.value.empty()) return std::string();
  auto ports = wmi->GetvSwitchPortV1(name.value);
  if (!ports.error.ok()) return Errorf("error while fetching swicth port; error %v", ports.error);
  if (ports.value.empty()) return std::string();
  // The chain runs from port setting to switch port to switch: the port's SystemName is the key of
  // the switch that owns it.
  auto switches = wmi->GetvSwitchV1(ports.value.front().SystemName);
  if (!switches.error.ok()) return Errorf("error while fetching switch; error %v", switches.error);
  if (switches.value.empty()) return std::string();
  return switches.value.front().ElementName;
}

Step<std::int64_t> network::getVlanV1(const entities::MsvmSyntheticEthernetPort& port) {
  auto name = getPortNameV1(port);
  if (!name.error.ok()) return Errorf("error while fetching port name; error %v", name.error);
  auto vlan = wmi->GetVLANv1(name.value);
  if (vlan.error.ok() && !vlan.value.empty()) return vlan.value.front().AccessVLAN;
  return {std::int64_t{0}, vlan.error};
}

Step<std::vector<report::Network>> network::parseV2(const std::vector<entities::MsvmSyntheticEthernetPort>& ports) {
  std::vector<report::Network> out;
  out.reserve(ports.size());
  for (const auto& port : ports) {
    auto ip = getIP(port);
    // An error on one adapter discards those already built, so the result is complete or an error.
    if (!ip.error.ok()) return ip.error;
    auto sw = getSwitchV2(port);
    if (!sw.error.ok()) return sw.error;
    auto vlan = getVlanV2(port);
    if (!vlan.error.ok()) return vlan.error;
    report::Network n;
    n.MacAddress = port.PermanentAddress;
    n.IPv4 = std::move(ip.value.ipv4);
    n.IPv6 = std::move(ip.value.ipv6);
    n.VSwitchName = std::move(sw.value);
    n.VlanID = vlan.value;
    out.push_back(std::move(n));
  }
  return out;
}

Step<std::vector<report::Network>> network::parseV1(const std::vector<entities::MsvmSyntheticEthernetPort>& ports) {
  std::vector<report::Network> out;
  out.reserve(ports.size());
  // No IP lookup takes place on this path, so IPv4 and IPv6 keep their default values.
  for (const auto& port : ports) {
    auto sw = getSwitchV1(port);
    if (!sw.error.ok()) return sw.error;
    auto vlan = getVlanV1(port);
    if (!vlan.error.ok()) return vlan.error;
    report::Network n;
    n.MacAddress = port.PermanentAddress;
    n.VSwitchName = std::move(sw.value);
    n.VlanID = vlan.value;
    out.push_back(std::move(n));
  }
  return out;
}

Step<std::vector<report::Network>> network::Get(const report::Guest& guest) {
  return common::RecoveryHandler(transactionID, "guestNetworkData", [&]() -> Step<std::vector<report::Network>> {
    Step<std::vector<report::Network>> list;
    auto ports = wmi->GetMsvm_EmulatedEthernetPort(guest.InstanceID, std::string(kNamespaceV2));
    // Only the port query decides on the fallback. An empty v2 list counts as success and gives no
    // networks, and an error inside parseV2 is returned without trying v1.
    if (ports.error.ok()) {
      list = parseV2(ports.value);
    } else {
      auto legacy = wmi->GetMsvm_EmulatedEthernetPort(guest.InstanceID, std::string(kNamespaceV1));
      if (!legacy.error.ok()) {
        // When both namespaces fail, the v1 error is the one reported.
        list = Step<std::vector<report::Network>>(legacy.error);
      } else {
        list = parseV1(legacy.value);
      }
    }
    if (!list.error.ok()) return Errorf("error while fetching data for network ; error %v", list.error);
    return list;
  });
}

}  // namespace hv::inventory
