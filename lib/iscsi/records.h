// The records the iSCSI discovery interface reports (ISCSI_TARGET_MAPPINGW,
// ISCSI_DEVICE_ON_SESSIONW and the unique session identifier), as the plugin keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "lib/json/record.h"

namespace hv::iscsi {

struct ISCSISessionID {
  std::uint64_t AdapterUnique = 0;
  std::uint64_t AdapterSpecific = 0;
  bool operator==(const ISCSISessionID&) const = default;
};
struct ISCSITargetMapping {
  std::string TargetName;
  ISCSISessionID SessionID;
  bool operator==(const ISCSITargetMapping&) const = default;
};
// Device is the device interface path: parts separated by '#', the third being the disk's
// device instance identifier.
struct ISCSIDevice {
  std::string TargetName;
  std::string Device;
  bool operator==(const ISCSIDevice&) const = default;
};

constexpr auto DescribeRecord(json::RecordTag<ISCSISessionID>) {
  using json::Field;
  return std::tuple{Field<&ISCSISessionID::AdapterUnique>{"AdapterUnique"},
                    Field<&ISCSISessionID::AdapterSpecific>{"AdapterSpecific"}};
}
constexpr auto DescribeRecord(json::RecordTag<ISCSITargetMapping>) {
  using json::Field;
  return std::tuple{Field<&ISCSITargetMapping::TargetName>{"TargetName"},
                    Field<&ISCSITargetMapping::SessionID>{"SessionID"}};
}
constexpr auto DescribeRecord(json::RecordTag<ISCSIDevice>) {
  using json::Field;
  return std::tuple{Field<&ISCSIDevice::TargetName>{"TargetName"}, Field<&ISCSIDevice::Device>{"Device"}};
}

}  // namespace hv::iscsi
