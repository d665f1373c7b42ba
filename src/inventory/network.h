// The network adapters of one virtual machine: MAC address, the guest's IPv4 and IPv6
// addresses, the virtual switch and the access VLAN, through the current namespace
// (root\virtualization\v2) or, when that fails, the legacy one (root\virtualization).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lib/util/io.h"
#include "src/entities/wmi_records.h"
#include "src/inventory/step.h"

namespace hv::inventory {

// (is IPv4, is IPv6) of an address text: whether it contains "." and ":" when it is an
// address. Anything else writes "Invalid IP Address: <text>\n" to out and gives (false, false).
std::pair<bool, bool> checkIPAddressType(std::string_view text, io::Writer& out);

class network : public collectorBase {
 public:
  // stdout receives the "Invalid IP Address" lines (the process's standard output).
  network(collectorBase base, io::Writer* stdout_writer) : collectorBase(std::move(base)), stdout_(stdout_writer) {}

  // Guarded ("guestNetworkData"). Fails with "error while fetching data for network ; error
  // <cause>" when any adapter fails.
  Step<std::vector<report::Network>> Get(const report::Guest& guest);

  Step<std::vector<report::Network>> parseV2(const std::vector<entities::MsvmSyntheticEthernetPort>& ports);
  Step<std::vector<report::Network>> parseV1(const std::vector<entities::MsvmSyntheticEthernetPort>& ports);
  struct Addresses {
    std::vector<report::IP> ipv4, ipv6;
  };
  Step<Addresses> getIP(const entities::MsvmSyntheticEthernetPort& port);
  Step<std::string> getSwitchV2(const entities::MsvmSyntheticEthernetPort& port);
  Step<std::string> getSwitchV1(const entities::MsvmSyntheticEthernetPort& port);
  Step<std::int64_t> getVlanV2(const entities::MsvmSyntheticEthernetPort& port);
  Step<std::int64_t> getVlanV1(const entities::MsvmSyntheticEthernetPort& port);
  Step<std::vector<entities::MsvmEthernetPortSettingData>> getPortSetting(
      const entities::MsvmSyntheticEthernetPort& port);
  // The port's switch-port name with its double quotes.
  Step<std::string> getPortNameV1(const entities::MsvmSyntheticEthernetPort& port);

 private:
  io::Writer* stdout_;
};

}  // namespace hv::inventory
