/*
 * Decides which CIM type a simulated property has and converts values to the form a WMI client
 * would read for that type. A type comes from a written name, from the schema table, or from the
 * value itself when the table has no row for the property. ShapeValue then converts a value to the
 * chosen type, sending list items through ShapeItem and small integers through SmallInteger, and
 * returns nullopt when the type cannot hold the value. ServedType runs the same conversion as a
 * test: a value that comes back unchanged keeps its declared type, and any other is described by
 * its own kind. Nothing here keeps mutable state, so calls do not depend on each other.
 */
#include "sim/cim_type.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#include "lib/util/format.h"
#include "sim/text.h"

namespace hv::sim {
namespace {

using Kind = wmi::Value::Kind;

// One row of the type table. Rows are found by a linear scan rather than a binary search, so they
// need not be sorted.
struct SchemaEntry {
  // Either a full class name or "*", which SchemaPropertyType applies to classes whose names begin
  // with "Msvm_".
  std::string_view class_name;
  std::string_view property;
  // The type of a single item when array is true, otherwise the type of the property itself.
  CimType type;
  bool array;
};

// These short names also fix the form in which a row's values are served: kU64 and kTime rows as
// text, kU16 and kU32 rows as unsigned integers, kS32 rows as signed ones. Changing a row's alias
// therefore changes the kind of value a client sees, not just the reported type.
constexpr CimType kStr = CimType::kString;
constexpr CimType kU16 = CimType::kUint16;
constexpr CimType kU32 = CimType::kUint32;
constexpr CimType kS32 = CimType::kSint32;
constexpr CimType kU64 = CimType::kUint64;
constexpr CimType kBool = CimType::kBoolean;
constexpr CimType kTime = CimType::kDateTime;

// The properties of the real schemas that the plugin reads or the simulated hosts hold with
// a type their JSON values do not show (64-bit integers, unsigned integers, date-times).
// Strings and string arrays are listed where a fixture may leave the property null.
constexpr SchemaEntry kSchema[] = {
    // root\virtualization\v2 and root\virtualization
    {"Msvm_ComputerSystem", "Caption", kStr, false},
    {"Msvm_ComputerSystem", "Description", kStr, false},
    {"Msvm_ComputerSystem", "ElementName", kStr, false},
    {"Msvm_ComputerSystem", "EnabledState", kU16, false},
    {"Msvm_ComputerSystem", "EnhancedSessionModeState", kU16, false},
    {"Msvm_ComputerSystem", "HealthState", kU16, false},
    {"Msvm_ComputerSystem", "InstallDate", kTime, false},
    {"Msvm_ComputerSystem", "Name", kStr, false},
    {"Msvm_ComputerSystem", "NumberOfNumaNodes", kU16, false},
    {"Msvm_ComputerSystem", "OnTimeInMilliseconds", kU64, false},
    {"Msvm_ComputerSystem", "OperationalStatus", kU16, true},
    {"Msvm_ComputerSystem", "ProcessID", kU32, false},
    {"Msvm_ComputerSystem", "ReplicationHealth", kU16, false},
    {"Msvm_ComputerSystem", "ReplicationMode", kU16, false},
    {"Msvm_ComputerSystem", "ReplicationState", kU16, false},
    {"Msvm_ComputerSystem", "RequestedState", kU16, false},
    {"Msvm_ComputerSystem", "StatusDescriptions", kStr, true},
    {"Msvm_ComputerSystem", "TimeOfLastConfigurationChange", kTime, false},
    {"Msvm_ComputerSystem", "TimeOfLastStateChange", kTime, false},
    {"Msvm_EmulatedEthernetPort", "EnabledState", kU16, false},
    {"Msvm_EmulatedEthernetPort", "MaxSpeed", kU64, false},
    {"Msvm_EmulatedEthernetPort", "NetworkAddresses", kStr, true},
    {"Msvm_EmulatedEthernetPort", "Speed", kU64, false},
    {"Msvm_EmulatedEthernetPortSettingData", "Connection", kStr, true},
    {"Msvm_EmulatedEthernetPortSettingData", "ResourceType", kU16, false},
    {"Msvm_EmulatedEthernetPortSettingData", "StaticMacAddress", kBool, false},
    {"Msvm_EthernetPortAllocationSettingData", "EnabledState", kU16, false},
    {"Msvm_EthernetPortAllocationSettingData", "HostResource", kStr, true},
    {"Msvm_EthernetPortAllocationSettingData", "ResourceType", kU16, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "AccessVlanId", kU16, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "NativeVlanId", kU16, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "OperationMode", kU32, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "TrunkVlanIdArray", kU16, true},
    {"Msvm_GuestNetworkAdapterConfiguration", "DefaultGateways", kStr, true},
    {"Msvm_GuestNetworkAdapterConfiguration", "DHCPEnabled", kBool, false},
    {"Msvm_GuestNetworkAdapterConfiguration", "DNSServers", kStr, true},
    {"Msvm_GuestNetworkAdapterConfiguration", "IPAddresses", kStr, true},
    {"Msvm_GuestNetworkAdapterConfiguration", "IPAddressOrigins", kU16, true},
    {"Msvm_GuestNetworkAdapterConfiguration", "ProtocolIFType", kU16, false},
    {"Msvm_GuestNetworkAdapterConfiguration", "Subnets", kStr, true},
    {"Msvm_GuestServiceInterfaceComponentSettingData", "EnabledState", kU16, false},
    {"Msvm_HeartbeatComponentSettingData", "EnabledState", kU16, false},
    {"Msvm_KvpExchangeComponent", "EnabledState", kU16, false},
    {"Msvm_KvpExchangeComponent", "GuestExchangeItems", kStr, true},
    {"Msvm_KvpExchangeComponent", "GuestIntrinsicExchangeItems", kStr, true},
    {"Msvm_KvpExchangeComponentSettingData", "EnabledState", kU16, false},
    {"Msvm_KvpExchangeComponentSettingData", "HostExchangeItems", kStr, true},
    {"Msvm_KvpExchangeDataItem", "Source", kU16, false},
    {"Msvm_LogicalDisk", "BlockSize", kU64, false},
    {"Msvm_LogicalDisk", "EnabledState", kU16, false},
    {"Msvm_LogicalDisk", "NumberOfBlocks", kU64, false},
    {"Msvm_MemorySettingData", "DynamicMemoryEnabled", kBool, false},
    {"Msvm_MemorySettingData", "Limit", kU64, false},
    {"Msvm_MemorySettingData", "Reservation", kU64, false},
    {"Msvm_MemorySettingData", "ResourceType", kU16, false},
    {"Msvm_MemorySettingData", "VirtualQuantity", kU64, false},
    {"Msvm_MemorySettingData", "Weight", kU32, false},
    {"Msvm_Processor", "EnabledState", kU16, false},
    {"Msvm_Processor", "LoadPercentage", kU16, false},
    {"Msvm_ReplicationRelationship", "LastApplyTime", kTime, false},
    {"Msvm_ReplicationRelationship", "LastReplicationTime", kTime, false},
    {"Msvm_ReplicationRelationship", "LastReplicationType", kU16, false},
    {"Msvm_ReplicationRelationship", "ReplicationHealth", kU16, false},
    {"Msvm_ReplicationRelationship", "ReplicationState", kU16, false},
    {"Msvm_ReplicationSettingData", "AuthenticationType", kU16, false},
    {"Msvm_ReplicationSettingData", "RecoveryServerPortNumber", kU16, false},
    {"Msvm_ReplicationSettingData", "ReplicationInterval", kU16, false},
    {"Msvm_ResourceAllocationSettingData", "Connection", kStr, true},
    {"Msvm_ResourceAllocationSettingData", "HostResource", kStr, true},
    {"Msvm_ResourceAllocationSettingData", "ResourceType", kU16, false},
    {"Msvm_ShutdownComponentSettingData", "EnabledState", kU16, false},
    {"Msvm_StorageAllocationSettingData", "HostResource", kStr, true},
    {"Msvm_StorageAllocationSettingData", "ResourceType", kU16, false},
    {"Msvm_SwitchPort", "EnabledState", kU16, false},
    {"Msvm_SyntheticEthernetPort", "EnabledState", kU16, false},
    {"Msvm_SyntheticEthernetPort", "MaxSpeed", kU64, false},
    {"Msvm_SyntheticEthernetPort", "NetworkAddresses", kStr, true},
    {"Msvm_SyntheticEthernetPort", "Speed", kU64, false},
    {"Msvm_SyntheticEthernetPortSettingData", "Connection", kStr, true},
    {"Msvm_SyntheticEthernetPortSettingData", "ResourceType", kU16, false},
    {"Msvm_SyntheticEthernetPortSettingData", "StaticMacAddress", kBool, false},
    {"Msvm_TimeSyncComponentSettingData", "EnabledState", kU16, false},
    {"Msvm_VirtualEthernetSwitch", "EnabledState", kU16, false},
    {"Msvm_VirtualEthernetSwitch", "HealthState", kU16, false},
    {"Msvm_VirtualSwitch", "EnabledState", kU16, false},
    {"Msvm_VirtualSystemGlobalSettingData", "AutomaticShutdownAction", kU16, false},
    {"Msvm_VirtualSystemGlobalSettingData", "AutomaticStartupAction", kU16, false},
    {"Msvm_VirtualSystemSettingData", "AutomaticShutdownAction", kU16, false},
    {"Msvm_VirtualSystemSettingData", "AutomaticStartupAction", kU16, false},
    {"Msvm_VirtualSystemSettingData", "CreationTime", kTime, false},
    {"Msvm_VirtualSystemSettingData", "IsSaved", kBool, false},
    {"Msvm_VirtualSystemSettingData", "Notes", kStr, true},
    {"Msvm_VirtualSystemSettingData", "SecureBootEnabled", kBool, false},
    {"Msvm_VirtualSystemSettingData", "SettingType", kU16, false},
    {"Msvm_VLANEndpointSettingData", "AccessVLAN", kU16, false},
    {"Msvm_VLANEndpointSettingData", "NativeVLAN", kU16, false},
    {"Msvm_VLANEndpointSettingData", "TrunkedVLANList", kU16, true},
    {"Msvm_VssComponentSettingData", "EnabledState", kU16, false},
    // root\MSCluster
    {"MSCluster_Cluster", "QuorumTypeValue", kU32, false},
    {"MSCluster_Node", "DynamicWeight", kU32, false},
    {"MSCluster_Node", "NodeWeight", kU32, false},
    {"MSCluster_Node", "State", kS32, false},
    {"MSCluster_Resource", "State", kS32, false},
    // root\cimv2
    {"Win32_DiskDrive", "BytesPerSector", kU32, false},
    {"Win32_DiskDrive", "Index", kU32, false},
    {"Win32_DiskDrive", "Partitions", kU32, false},
    {"Win32_DiskDrive", "SCSIBus", kU32, false},
    {"Win32_DiskDrive", "SCSILogicalUnit", kU16, false},
    {"Win32_DiskDrive", "SCSIPort", kU16, false},
    {"Win32_DiskDrive", "SCSITargetId", kU16, false},
    {"Win32_DiskDrive", "Size", kU64, false},
    {"Win32_DiskPartition", "BlockSize", kU64, false},
    {"Win32_DiskPartition", "Bootable", kBool, false},
    {"Win32_DiskPartition", "BootPartition", kBool, false},
    {"Win32_DiskPartition", "DiskIndex", kU32, false},
    {"Win32_DiskPartition", "Index", kU32, false},
    {"Win32_DiskPartition", "NumberOfBlocks", kU64, false},
    {"Win32_DiskPartition", "PrimaryPartition", kBool, false},
    {"Win32_DiskPartition", "Size", kU64, false},
    {"Win32_DiskPartition", "StartingOffset", kU64, false},
    {"Win32_OperatingSystem", "FreePhysicalMemory", kU64, false},
    {"Win32_OperatingSystem", "LastBootUpTime", kTime, false},
    {"Win32_OperatingSystem", "LocalDateTime", kTime, false},
    {"Win32_OperatingSystem", "TotalVisibleMemorySize", kU64, false},
    {"Win32_Process", "CreationDate", kTime, false},
    {"Win32_Process", "HandleCount", kU32, false},
    {"Win32_Process", "KernelModeTime", kU64, false},
    {"Win32_Process", "ParentProcessId", kU32, false},
    {"Win32_Process", "Priority", kU32, false},
    {"Win32_Process", "ProcessId", kU32, false},
    {"Win32_Process", "SessionId", kU32, false},
    {"Win32_Process", "ThreadCount", kU32, false},
    {"Win32_Process", "UserModeTime", kU64, false},
    {"Win32_Process", "VirtualSize", kU64, false},
    {"Win32_Process", "WorkingSetSize", kU64, false},
    {"Win32_Volume", "BlockSize", kU64, false},
    {"Win32_Volume", "Capacity", kU64, false},
    {"Win32_Volume", "DriveType", kU32, false},
    {"Win32_Volume", "FreeSpace", kU64, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "PrimaryVlanId", kU16, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "PrivateVlanMode", kU32, false},
    {"Msvm_EthernetSwitchPortVlanSettingData", "SecondaryVlanId", kU16, false},
    {"Msvm_MemorySettingData", "TargetMemoryBuffer", kU32, false},
    {"Msvm_Processor", "CurrentClockSpeed", kU32, false},
    {"Msvm_ReplicationRelationship", "FailedOverReplicationType", kU16, false},
    {"Msvm_SyntheticEthernetPort", "LinkTechnology", kU16, false},
    {"Msvm_EmulatedEthernetPort", "LinkTechnology", kU16, false},
    // Properties every class derived from CIM_ManagedSystemElement, CIM_EnabledLogicalElement
    // or CIM_ResourceAllocationSettingData has, with these types.
    {"*", "CommunicationStatus", kU16, false},
    {"*", "DetailedStatus", kU16, false},
    {"*", "EnabledDefault", kU16, false},
    {"*", "EnabledState", kU16, false},
    {"*", "HealthState", kU16, false},
    {"*", "OperatingStatus", kU16, false},
    {"*", "OperationalStatus", kU16, true},
    {"*", "PrimaryStatus", kU16, false},
    {"*", "RequestedState", kU16, false},
    {"*", "ResourceType", kU16, false},
    {"*", "TransitioningToState", kU16, false},
};

// Parses the entire text as one number of type T, and is used here with 64-bit integers and
// double. On failure out must not be used, because a numeric prefix may already have been stored
// in it.
template <class T>
bool ParseWhole(std::string_view text, T& out) {
  if (text.empty()) return false;
  // from_chars takes no leading spaces and no plus sign, and reports overflow through ec. It stops
  // quietly at the first character it cannot use, so the end check is what refuses "12x". With an
  // unsigned T a minus sign is refused too.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// The types whose values travel as strings. The 64-bit integers belong here because WMI passes
// them as decimal text, so ShapeValue and ShapeItem must ask this before they treat a type as
// numeric.
bool IsText(CimType t) {
  return t == CimType::kString || t == CimType::kDateTime || t == CimType::kReference || t == CimType::kUint64 ||
         t == CimType::kSint64;
}

// The range of the integer types up to 32 bits.
bool IntegerRange(CimType t, std::int64_t& low, std::int64_t& high) {
  // Both bounds are inclusive. A false return leaves low and high untouched and covers the 64-bit
  // integers as well, since those are handled as text.
  switch (t) {
    case CimType::kUint8: low = 0, high = 0xFF; return true;
    case CimType::kUint16: low = 0, high = 0xFFFF; return true;
    case CimType::kUint32: low = 0, high = 0xFFFFFFFFLL; return true;
    case CimType::kSint8: low = -0x80, high = 0x7F; return true;
    case CimType::kSint16: low = -0x8000, high = 0x7FFF; return true;
    // The LL suffix matters: a plain 0x80000000 is an unsigned int, and negating it would give
    // positive 2147483648 as the lower bound.
    case CimType::kSint32: low = -0x80000000LL, high = 0x7FFFFFFF; return true;
    case CimType::kChar16: low = 0, high = 0xFFFF; return true;
    default: return false;
  }
}

// Selects between the UInt and Int kinds in SmallInteger. The 64-bit unsigned type is absent
// because it never passes the range check made before this is asked.
bool IsUnsigned(CimType t) {
  return t == CimType::kUint8 || t == CimType::kUint16 || t == CimType::kUint32 || t == CimType::kChar16;
}

// An integer value (of any kind) as a signed 64-bit number, when it is one.
std::optional<std::int64_t> IntegerOf(const wmi::Value& v) {
  if (v.kind == Kind::kInt) return v.integer;
  // An unsigned value above the signed maximum has no signed equivalent, so it yields nullopt
  // instead of wrapping to a negative number. The limit is cast to unsigned to keep the comparison
  // in one signedness.
  if (v.kind == Kind::kUInt && v.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(v.unsigned_integer);
  }
  // Booleans, doubles and texts end here, so a double 3.0 is not accepted for an integer property
  // even though it is whole.
  return std::nullopt;
}

// A small integer in the form a client reads its CIM type in: uint8..uint32 and char16
// unsigned, sint8..sint32 signed.
std::optional<wmi::Value> SmallInteger(std::int64_t n, CimType t) {
  std::int64_t low = 0, high = 0;
  // The range lookup comes first, so a type without a small-integer range is refused before the
  // bounds are used. For kUint16, 65535 passes and becomes UInt(65535), while 65536 and -1 are
  // refused.
  if (!IntegerRange(t, low, high) || n < low || n > high) return std::nullopt;
  if (IsUnsigned(t)) return wmi::Value::UInt(static_cast<std::uint64_t>(n));
  return wmi::Value::Int(n);
}

// One item of an array, in the text a WMI client makes of it.
std::optional<std::string> ShapeItem(const std::string& item, CimType t) {
  // Text types go first. String, datetime and reference items are returned without any check of
  // their content; only the 64-bit integers must parse.
  if (IsText(t)) {
    if (t == CimType::kUint64) {
      std::uint64_t u = 0;
      if (!ParseWhole(item, u)) return std::nullopt;
    } else if (t == CimType::kSint64) {
      std::int64_t i = 0;
      if (!ParseWhole(item, i)) return std::nullopt;
    }
    // The parsed number serves only as a check and the original spelling is returned, so "007"
    // stays "007" for a uint64 item. The smaller integers below are written anew and would give
    // "7".
    return item;
  }
  if (t == CimType::kBoolean) {
    // Any letter case is accepted but lower case is returned, so "TRUE" becomes "true". Numbers
    // such as "1" are refused.
    if (EqualFoldAscii(item, "true")) return std::string("true");
    if (EqualFoldAscii(item, "false")) return std::string("false");
    return std::nullopt;
  }
  if (t == CimType::kReal32 || t == CimType::kReal64) {
    double d = 0;
    if (!ParseWhole(item, d)) return std::nullopt;
    // For real32 the number passes through float first, so the text shows the single-precision
    // value: "0.1" is formatted from about 0.100000001490116, not from 0.1.
    return FormatFloatDefault(t == CimType::kReal32 ? static_cast<double>(static_cast<float>(d)) : d);
  }
  std::int64_t n = 0;
  // Parsing into 64 bits first lets SmallInteger judge the range: "300" parses here and is then
  // refused for kUint8.
  if (!ParseWhole(item, n)) return std::nullopt;
  auto shaped = SmallInteger(n, t);
  if (!shaped) return std::nullopt;
  // SmallInteger fills either the unsigned or the signed member according to the type, so the kind
  // must be checked to read the right one.
  return shaped->kind == Kind::kUInt ? std::to_string(shaped->unsigned_integer) : std::to_string(shaped->integer);
}

// Names of single-value types only; ParseCimTypeName removes the "[]" before searching. The order
// of the entries has no effect.
constexpr std::pair<std::string_view, CimType> kTypeNames[] = {
    {"boolean", CimType::kBoolean}, {"char16", CimType::kChar16},       {"datetime", CimType::kDateTime},
    {"real32", CimType::kReal32},   {"real64", CimType::kReal64},       {"reference", CimType::kReference},
    {"sint8", CimType::kSint8},     {"sint16", CimType::kSint16},       {"sint32", CimType::kSint32},
    {"sint64", CimType::kSint64},   {"string", CimType::kString},       {"uint8", CimType::kUint8},
    {"uint16", CimType::kUint16},   {"uint32", CimType::kUint32},       {"uint64", CimType::kUint64},
};

}  // namespace

std::optional<PropertyType> ParseCimTypeName(std::string_view name) {
  PropertyType out;
  // The suffix is removed once, so "uint16[]" gives an array of kUint16, while "uint16[][]" leaves
  // "uint16[]", which matches no name and gives nullopt. A bare "[]" fails the same way.
  if (name.ends_with("[]")) {
    out.array = true;
    name.remove_suffix(2);
  }
  for (const auto& [text, type] : kTypeNames) {
    if (EqualFoldAscii(text, name)) {
      out.type = type;
      return out;
    }
  }
  return std::nullopt;
}

// A row naming the class wins over a "*" row wherever the two stand in the table, because the
// first returns at once and the second is only remembered until the scan ends.
std::optional<PropertyType> SchemaPropertyType(std::string_view class_name, std::string_view property) {
  std::optional<PropertyType> common;
  for (const SchemaEntry& e : kSchema) {
    if (!EqualFoldAscii(e.property, property)) continue;
    if (EqualFoldAscii(e.class_name, class_name)) return PropertyType{e.type, e.array};
    // For example, HealthState on Msvm_Processor has no row of its own and gets kUint16 from here,
    // while HealthState on Win32_Volume stays unknown and the result is nullopt.
    if (e.class_name == "*" && class_name.starts_with("Msvm_")) common = PropertyType{e.type, e.array};
  }
  return common;
}

// Picks the narrowest of sint32, sint64 and uint64 that holds an integer, whichever integer kind
// it is stored as. 2147483647 gives kSint32, 2147483648 gives kSint64, and 9223372036854775808,
// one past the signed 64-bit maximum, gives kUint64.
PropertyType TypeOfJsonValue(const wmi::Value& value) {
  switch (value.kind) {
    case Kind::kNull:
    // Null carries no evidence of a type, so it shares the string result.
    case Kind::kString: return {CimType::kString, false};
    case Kind::kBool: return {CimType::kBoolean, false};
    case Kind::kInt:
      if (value.integer >= std::numeric_limits<std::int32_t>::min() &&
          value.integer <= std::numeric_limits<std::int32_t>::max()) {
        return {CimType::kSint32, false};
      }
      return {CimType::kSint64, false};
    case Kind::kUInt:
      // Only the upper bound needs testing, since an unsigned value cannot fall below the sint32
      // minimum.
      if (value.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return {CimType::kSint32, false};
      }
      return {value.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? CimType::kSint64
                  : CimType::kUint64,
              false};
    case Kind::kDouble: return {CimType::kReal64, false};
    case Kind::kStringArray: return {CimType::kString, true};
  }
  // Gives a defined result for a kind that matches none of the cases.
  return {CimType::kString, false};
}

// Works in the order null, array, text types, then the rest. Each stage returns, so later stages
// can rely on what earlier ones excluded. A nullopt means the type cannot hold the value, which
// differs from a null value returned as a success.
std::optional<wmi::Value> ShapeValue(const wmi::Value& value, PropertyType type) {
  // Null fits every type, arrays included, and must be let through before the kind checks below,
  // which would refuse it.
  if (value.kind == Kind::kNull) return value;
  if (type.array) {
    // A single value is not wrapped into a list of one; it is refused. An empty list passes and
    // stays an empty list.
    if (value.kind != Kind::kStringArray) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(value.texts.size());
    for (const std::string& item : value.texts) {
      auto shaped = ShapeItem(item, type.type);
      // One bad item refuses the whole list, so a client never sees a list with entries dropped:
      // {"1", "x"} as uint16[] gives nullopt, not {"1"}.
      if (!shaped) return std::nullopt;
      texts.push_back(std::move(*shaped));
    }
    return wmi::Value::Strings(std::move(texts));
  }
  const CimType t = type.type;
  if (IsText(t)) {
    if (value.kind == Kind::kString) {
      // ShapeItem is used only to check that the text is a number in range; the value itself is
      // returned with its spelling intact.
      if (t == CimType::kUint64 || t == CimType::kSint64) return ShapeItem(value.text, t) ? std::optional(value) : std::nullopt;
      return value;
    }
    if (t == CimType::kUint64) {
      if (value.kind == Kind::kUInt) return wmi::Value::String(std::to_string(value.unsigned_integer));
      // A negative integer fails this test and reaches the nullopt below, so -1 is not turned into
      // a huge unsigned number.
      if (value.kind == Kind::kInt && value.integer >= 0) return wmi::Value::String(std::to_string(value.integer));
    }
    if (t == CimType::kSint64) {
      // IntegerOf refuses unsigned values above the signed 64-bit maximum, which sint64 cannot
      // hold.
      if (auto n = IntegerOf(value)) return wmi::Value::String(std::to_string(*n));
    }
    // Also the end for numbers, booleans and lists offered to a string, datetime or reference
    // property: they are not converted to text.
    return std::nullopt;
  }
  switch (t) {
    case CimType::kBoolean:
      // Only a real boolean is accepted here. The texts "true" and "false" count as booleans
      // solely as array items, where every item is text.
      if (value.kind == Kind::kBool) return value;
      return std::nullopt;
    case CimType::kReal32:
    case CimType::kReal64: {
      double d = 0;
      if (value.kind == Kind::kDouble) {
        d = value.real;
      } else if (value.kind == Kind::kInt) {
        // Integers are accepted for floating-point types, but beyond 2^53 a double cannot
        // represent each one: 9007199254740993 becomes 9007199254740992.
        d = static_cast<double>(value.integer);
      } else if (value.kind == Kind::kUInt) {
        d = static_cast<double>(value.unsigned_integer);
      } else {
        return std::nullopt;
      }
      // Narrowing to float and back leaves the value a client of a real32 property would see, so
      // 16777217 becomes 16777216.
      return wmi::Value::Double(t == CimType::kReal32 ? static_cast<double>(static_cast<float>(d)) : d);
    }
    // The integer types of up to 32 bits and char16 are what remain here, since the 64-bit ones
    // returned with the text types.
    default: {
      auto n = IntegerOf(value);
      if (!n) return std::nullopt;
      return SmallInteger(*n, t);
    }
  }
}

// The declared type is kept only if shaping would change nothing. UInt 5 declared kUint16 keeps
// it, but Int 5 declared kUint64 would become the text "5", so it is served as kSint32 instead.
PropertyType ServedType(const wmi::Value& value, PropertyType declared) {
  if (value.kind == Kind::kNull) return declared;
  auto shaped = ShapeValue(value, declared);
  // All members are compared because shaping can alter content without changing the kind: "TRUE"
  // in a boolean list becomes "true", so that list is served as a string array. The same holds for
  // 0.1 declared kReal32, which rounding changes and which is therefore served as kReal64; 0.5 is
  // exact in single precision and keeps kReal32.
  if (shaped && shaped->kind == value.kind && shaped->integer == value.integer &&
      shaped->unsigned_integer == value.unsigned_integer && shaped->text == value.text && shaped->texts == value.texts &&
      (shaped->real == value.real || value.kind != Kind::kDouble)) {
    return declared;
  }
  // This has to precede TypeOfJsonValue, which looks only at the size of an unsigned value and
  // would call UInt 5 a kSint32.
  if (value.kind == Kind::kUInt) return {CimType::kUint32, false};  // kept unsigned: served as it reads
  return TypeOfJsonValue(value);
}

}  // namespace hv::sim
