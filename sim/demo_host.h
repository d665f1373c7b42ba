// The built-in demo host "HV01": what a simulated build serves when HYPERV_SIM_HOST is unset.
//
//   web01       running, generation 2, dynamic memory, synthetic adapter with IPv4 and IPv6
//               on VLAN 20, a checkpoint tree, replication (primary), an agent endpoint id
//   db01        running, generation 1, a legacy and a synthetic adapter (IPv4), two disks,
//               replication (recovery side), an agent endpoint id
//   build-lnx   running, generation 2, Linux guest that publishes other exchange items only,
//               an adapter on an internal switch with IPv4, IPv6 link-local and a bad address
//   legacy-app  off, generation 1, legacy adapter, one checkpoint
//   qa-paused   paused (EnabledState 9), generation 2, no adapters
//
// plus the failover cluster HVCLUSTER01 with two cluster shared volumes, one iSCSI target
// with two LUNs, host processes, the operating system and the PDH objects the performance
// reports read. Both WMI namespaces (root\virtualization\v2 and the legacy
// root\virtualization) describe the same machines.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/util/error.h"
#include "sim/host.h"

namespace hv::sim::demo {

inline constexpr const char* kHostName = "HV01";
inline constexpr const char* kWeb01 = "5C1E7A3B-9D2F-4E6A-8B1C-3F0D2E4A6B81";
inline constexpr const char* kDb01 = "A7D3C2E1-6B5F-4A9E-9C8D-1E2F3A4B5C6D";
inline constexpr const char* kBuildLnx = "0F9E8D7C-6B5A-4938-8271-6A5B4C3D2E1F";
inline constexpr const char* kLegacyApp = "E2B4C6D8-1A3F-4E5D-B7C9-0D1E2F3A4B5C";
inline constexpr const char* kQaPaused = "3D4C5B6A-7E8F-4091-A2B3-C4D5E6F70819";
inline constexpr const char* kWeb01EndpointId = "9a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";
inline constexpr const char* kDb01EndpointId = "1f2e3d4c-5b6a-4798-8a9b-c0d1e2f3a4b5";
inline constexpr const char* kIscsiTarget = "iqn.1991-05.com.microsoft:san01-vmstore-target";

}  // namespace hv::sim::demo

namespace hv::sim {

nlohmann::ordered_json DemoHostDocument();
std::string DemoHostJson();  // the same document as text
Result<std::shared_ptr<const Host>> DemoHost();

}  // namespace hv::sim
