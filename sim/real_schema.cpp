/*
 * Holds property tables for Hyper-V's WMI classes and turns their sample texts into JSON values.
 * Each entry gives a name, a CIM type and a sample, where "~" means null, "|" separates array
 * items and {guid}, {key} and {host} are filled in per row. Classes joins the tables into one list
 * per class on first use; RealSchemaProperties hands out a class's list, and RealSchemaValue
 * converts one entry of it for a given row and host. The joined tables at file level are built in
 * order of definition, so their parts must stay above them.
 */
#include "sim/real_schema.h"

#include <charconv>
#include <string>
#include <vector>

#include "sim/host_builder.h"
#include "sim/text.h"

namespace hv::sim {
namespace {

using Json = nlohmann::ordered_json;
using List = std::vector<RealProperty>;

// Copies the parts in the order given, base class first. That order becomes the property order of
// the class, and it decides which entry survives when Classes drops repeated names. Nothing is
// dropped here.
List Join(std::initializer_list<const List*> parts) {
  List out;
  for (const List* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// CIM_ManagedSystemElement and CIM_EnabledLogicalElement: every system and device class.
const List kManagedElement = {
    {"InstanceID", "string", "~"},
    {"Caption", "string", "~"},
    {"Description", "string", "~"},
    {"ElementName", "string", "~"},
    {"InstallDate", "datetime", "20250314092653.000000-000"},
    {"Name", "string", "~"},
    {"OperationalStatus", "uint16[]", "2"},
    {"StatusDescriptions", "string[]", "OK"},
    {"Status", "string", "OK"},
    {"HealthState", "uint16", "5"},
    {"CommunicationStatus", "uint16", "~"},
    {"DetailedStatus", "uint16", "~"},
    {"OperatingStatus", "uint16", "~"},
    {"PrimaryStatus", "uint16", "~"},
    {"EnabledState", "uint16", "2"},
    {"OtherEnabledState", "string", "~"},
    {"RequestedState", "uint16", "12"},
    {"EnabledDefault", "uint16", "2"},
    {"TimeOfLastStateChange", "datetime", "20260112064500.000000-000"},
    {"AvailableRequestedStates", "uint16[]", "~"},
    {"TransitioningToState", "uint16", "12"},
};

// CIM_LogicalDevice: the device classes (ports, processors, disks, integration components).
const List kLogicalDeviceOwn = {
    {"SystemCreationClassName", "string", "Msvm_ComputerSystem"},
    {"SystemName", "string", "~"},
    {"CreationClassName", "string", "~"},
    {"DeviceID", "string", "~"},
    {"PowerManagementSupported", "boolean", "false"},
    {"PowerManagementCapabilities", "uint16[]", "~"},
    {"Availability", "uint16", "3"},
    {"StatusInfo", "uint16", "~"},
    {"LastErrorCode", "uint32", "~"},
    {"ErrorDescription", "string", "~"},
    {"ErrorCleared", "boolean", "~"},
    {"OtherIdentifyingInfo", "string[]", "~"},
    {"PowerOnHours", "uint64", "~"},
    {"TotalPowerOnHours", "uint64", "~"},
    {"IdentifyingDescriptions", "string[]", "~"},
    {"AdditionalAvailability", "uint16[]", "~"},
    {"MaxQuiesceTime", "uint64", "~"},
};
// Built when the program starts, from the two lists above. Moved above either of them, it would
// copy a list that is not yet constructed.
const List kLogicalDevice = Join({&kManagedElement, &kLogicalDeviceOwn});

// CIM_SettingData: every setting-data class.
const List kSettingData = {
    {"InstanceID", "string", "~"},
    {"Caption", "string", "~"},
    {"Description", "string", "Microsoft Virtual Machine Resource Settings"},
    {"ElementName", "string", "~"},
    {"ChangeableType", "uint16", "~"},
    {"ConfigurationName", "string", "~"},
    {"ComponentSetting", "string[]", "~"},
    {"SoID", "string", "~"},
    {"SoOrgID", "string", "~"},
};

// CIM_ResourceAllocationSettingData: the allocation classes (memory, storage, ports, components).
const List kAllocationOwn = {
    {"ResourceType", "uint16", "~"},
    {"OtherResourceType", "string", "~"},
    {"ResourceSubType", "string", "~"},
    {"PoolID", "string", "Microsoft:{guid}"},
    {"ConsumerVisibility", "uint16", "3"},
    {"HostResource", "string[]", "~"},
    {"AllocationUnits", "string", "count"},
    {"VirtualQuantity", "uint64", "1"},
    {"Reservation", "uint64", "1"},
    {"Limit", "uint64", "1"},
    {"Weight", "uint32", "0"},
    {"AutomaticAllocation", "boolean", "true"},
    {"AutomaticDeallocation", "boolean", "true"},
    {"Parent", "string", "~"},
    {"Connection", "string[]", "~"},
    {"Address", "string", "~"},
    {"MappingBehavior", "uint16", "~"},
    {"AddressOnParent", "string", "~"},
    {"VirtualQuantityUnits", "string", "count"},
    {"VirtualSystemIdentifiers", "string[]", "{{guid}}"},
};
// The common base of the memory, storage, port and component setting classes, so an entry added to
// either part shows up in all of them. Msvm_ResourceAllocationSettingData uses it as it stands.
const List kAllocation = Join({&kSettingData, &kAllocationOwn});

// A sample without a placeholder is the same for every row, so all systems share one owner and one
// set of times. The date-times use the CIM form, digits down to the second, then microseconds and
// the offset from UTC in minutes; the ones in the year 1601 are the zero point of Windows file
// time.
const List kComputerSystemOwn = {
    {"CreationClassName", "string", "Msvm_ComputerSystem"},
    {"PrimaryOwnerName", "string", "CONTOSO\\svc-hyperv"},
    {"PrimaryOwnerContact", "string", "~"},
    {"Roles", "string[]", "~"},
    {"NameFormat", "string", "~"},
    {"OtherIdentifyingInfo", "string[]", "~"},
    {"IdentifyingDescriptions", "string[]", "~"},
    {"Dedicated", "uint16[]", "~"},
    {"OtherDedicatedDescriptions", "string[]", "~"},
    {"ResetCapability", "uint16", "1"},
    {"PowerManagementCapabilities", "uint16[]", "~"},
    {"OnTimeInMilliseconds", "uint64", "~"},
    {"ProcessID", "uint32", "~"},
    {"TimeOfLastConfigurationChange", "datetime", "20260109151203.000000-000"},
    {"NumberOfNumaNodes", "uint16", "1"},
    {"ReplicationState", "uint16", "0"},
    {"ReplicationHealth", "uint16", "0"},
    {"ReplicationMode", "uint16", "0"},
    {"FailedOverReplicationType", "uint16", "0"},
    {"LastReplicationType", "uint16", "0"},
    {"LastApplicationConsistentReplicationTime", "datetime", "16010101000000.000000-000"},
    {"LastReplicationTime", "datetime", "16010101000000.000000-000"},
    {"LastSuccessfulBackupTime", "datetime", "20260120230415.000000-000"},
    {"EnhancedSessionModeState", "uint16", "3"},
    {"HwThreadsPerCoreRealized", "uint32", "1"},
    {"IsolationType", "uint16", "0"},
};

// In "{{guid}}" only the inner {guid} is replaced, which leaves the GUID in braces; "{guid}.vmgs"
// gives a bare GUID and the extension. The BootSourceOrder sample is one text with a bar between
// two object paths, and both get the same GUID because it is made once per property. A date-time
// with a colon before its last three digits is an interval: 00000000003000 is 0 days, 0 hours, 30
// minutes and 0 seconds.
const List kVirtualSystemSettingOwn = {
    {"VirtualSystemIdentifier", "string", "~"},
    {"VirtualSystemType", "string", "~"},
    {"VirtualSystemSubType", "string", "~"},
    {"Notes", "string[]", "~"},
    {"CreationTime", "datetime", "~"},
    {"ConfigurationID", "string", "~"},
    {"ConfigurationDataRoot", "string", "~"},
    {"ConfigurationFile", "string", "~"},
    {"SnapshotDataRoot", "string", "~"},
    {"SuspendDataRoot", "string", "~"},
    {"SwapFileDataRoot", "string", "C:\\ClusterStorage\\Volume1\\Hyper-V"},
    {"LogDataRoot", "string", "C:\\ClusterStorage\\Volume1\\Hyper-V\\Logs"},
    {"AutomaticStartupAction", "uint16", "2"},
    {"AutomaticStartupActionDelay", "datetime", "00000000000000.000000:000"},
    {"AutomaticStartupActionSequenceNumber", "uint16", "0"},
    {"AutomaticShutdownAction", "uint16", "4"},
    {"AutomaticRecoveryAction", "uint16", "3"},
    {"RecoveryFile", "string", "~"},
    {"BIOSGUID", "string", "{{guid}}"},
    {"BIOSSerialNumber", "string", "4519-2835-3471-8712-6608-1744-97"},
    {"BaseBoardSerialNumber", "string", "4519-2835-3471-8712-6608-1744-97"},
    {"ChassisSerialNumber", "string", "9612-1288-7513-5701-3418-2202-59"},
    {"ChassisAssetTag", "string", "3701-4025-6733-6112-7781-8145-02"},
    {"BIOSNumLock", "boolean", "false"},
    {"BootOrder", "uint16[]", "~"},
    {"BootSourceOrder", "string[]",
     "\\\\{host}\\root\\virtualization\\v2:Msvm_BootSourceSettingData.InstanceID=\"Microsoft:{guid}\\\\"
     "6A7AB3C3-D3AF-4C2F-B2E1-C3A1D9D0B9C4\\\\0\"|"
     "\\\\{host}\\root\\virtualization\\v2:Msvm_BootSourceSettingData.InstanceID=\"Microsoft:{guid}\\\\"
     "C7B2E0B2-7B47-4E6B-8A7A-2F6DA5C9E8B1\\\\1\""},
    {"Parent", "string", "~"},
    {"IsSaved", "boolean", "false"},
    {"AdditionalRecoveryInformation", "string", "~"},
    {"AllowFullSCSICommandSet", "boolean", "false"},
    {"DebugChannelId", "uint32", "0"},
    {"DebugPortEnabled", "uint16", "0"},
    {"DebugPort", "uint32", "0"},
    {"Version", "string", "9.0"},
    {"IncrementalBackupEnabled", "boolean", "false"},
    {"VirtualNumaEnabled", "boolean", "true"},
    {"AllowReducedFcRedundancy", "boolean", "false"},
    {"PauseAfterBootFailure", "boolean", "false"},
    {"NetworkBootPreferredProtocol", "uint16", "4096"},
    {"GuestControlledCacheTypes", "boolean", "false"},
    {"AutomaticSnapshotsEnabled", "boolean", "false"},
    {"IsAutomaticSnapshot", "boolean", "false"},
    {"GuestStateFile", "string", "{guid}.vmgs"},
    {"GuestStateDataRoot", "string", "C:\\ClusterStorage\\Volume1\\Hyper-V\\Virtual Machines"},
    {"GuestStateIsolationEnabled", "boolean", "false"},
    {"GuestStateIsolationType", "uint16", "0"},
    {"LockOnDisconnect", "uint16", "2"},
    {"ParentPackage", "string", "~"},
    {"AutomaticCriticalErrorAction", "uint16", "1"},
    {"AutomaticCriticalErrorActionTimeout", "datetime", "00000000003000.000000:000"},
    {"EnhancedSessionTransportType", "uint16", "0"},
    {"LowMmioGapSize", "uint64", "128"},
    {"HighMmioGapSize", "uint64", "512"},
    {"HighMmioGapBase", "uint64", "65024"},
    {"SecureBootEnabled", "boolean", "true"},
    {"SecureBootTemplateId", "string", "1734C6E8-3154-4DDA-BA5F-A874CC483422"},
    {"TurnOffOnGuestRestart", "boolean", "false"},
    {"ConsolidationRequired", "boolean", "false"},
    {"Architecture", "uint16", "0"},
    {"UserSnapshotType", "uint16", "3"},
};

// The type decides the JSON form, not the look of the sample: MemoryEncryptionPolicy is a uint8
// and becomes the number 0, while SgxSize is a uint64 and becomes the text "0". The GUID in
// DeviceID is seeded with that property's name, so it is not drawn from the same seed as the one
// in PoolID.
const List kMemoryOwn = {
    {"DynamicMemoryEnabled", "boolean", "~"},
    {"TargetMemoryBuffer", "uint32", "20"},
    {"IsVirtualized", "boolean", "true"},
    {"DeviceID", "string", "Microsoft:{guid}"},
    {"DeviceIDFormat", "string", "~"},
    {"MaxMemoryBlocksPerNumaNode", "uint64", "241664"},
    {"SwapFilesInUse", "boolean", "false"},
    {"HugePagesEnabled", "boolean", "false"},
    {"MemoryEncryptionPolicy", "uint8", "0"},
    {"SgxEnabled", "boolean", "false"},
    {"SgxSize", "uint64", "0"},
    {"SgxLaunchControlMode", "uint32", "0"},
    {"SgxLaunchControlDefault", "string", "~"},
    {"MaxNumaNodesPerSocket", "uint64", "1"},
};

// Joined after kAllocation for the storage class only. The samples here hold no brace, so they are
// used as written and do not vary by row or host.
const List kStorageOwn = {
    {"VirtualResourceBlockSize", "uint64", "512"},
    {"HostResourceBlockSize", "uint64", "~"},
    {"Access", "uint16", "3"},
    {"HostExtentStartingAddress", "uint64", "~"},
    {"HostExtentName", "string", "~"},
    {"HostExtentNameFormat", "uint16", "~"},
    {"OtherHostExtentNameFormat", "string", "~"},
    {"HostExtentNameNamespace", "uint16", "~"},
    {"OtherHostExtentNameNamespace", "string", "~"},
    {"IOPSLimit", "uint64", "0"},
    {"IOPSReservation", "uint64", "0"},
    {"IOPSAllocationUnits", "string", "count per second * 8192"},
    {"PersistentReservationsSupported", "boolean", "false"},
    {"CachingMode", "uint16", "0"},
    {"SnapshotId", "string", "~"},
    {"IgnoreFlushes", "boolean", "false"},
    {"WriteHardeningMethod", "uint16", "0"},
    {"StorageQoSPolicyID", "string", "00000000-0000-0000-0000-000000000000"},
};

// EnabledState is listed here because kAllocation, unlike kManagedElement, does not have it. The
// switch name is one fixed text, so every row that takes this sample names the same switch.
const List kEthernetAllocationOwn = {
    {"DesiredVLANEndpointMode", "uint16", "~"},
    {"OtherEndpointMode", "string", "~"},
    {"EnabledState", "uint16", "2"},
    {"LastKnownSwitchName", "string", "External vSwitch"},
    {"RequiredFeatures", "string[]", "~"},
    {"RequiredFeatureHints", "string[]", "~"},
    {"TestReplicaPoolID", "string", "~"},
    {"TestReplicaSwitchName", "string", "~"},
    {"CompartmentGuid", "string", "00000000-0000-0000-0000-000000000000"},
};

// Serves both the synthetic and the emulated port setting class; a change here changes both. A
// property meant for one of them needs a list of its own.
const List kPortSettingOwn = {
    {"DesiredVLANEndpointMode", "uint16", "~"},
    {"OtherEndpointMode", "string", "~"},
    {"StaticMacAddress", "boolean", "false"},
    {"ClusterMonitored", "boolean", "true"},
    {"DeviceNamingEnabled", "boolean", "false"},
    {"AllowPacketDirect", "boolean", "false"},
    {"InterruptModeration", "boolean", "true"},
    {"NumaAwarePlacement", "boolean", "false"},
    {"MediaType", "uint16", "0"},
    {"MappedToHostNetworkAdapter", "boolean", "false"},
    {"IsPreAllocated", "boolean", "false"},
};

// Joined with kSettingData alone, so the VLAN class has none of the allocation properties such as
// PoolID or Parent. The VLAN arrays are "~" and become null; an empty sample would instead give an
// array holding one empty text.
const List kVlanSettingOwn = {
    {"AccessVlanId", "uint16", "0"},           {"NativeVlanId", "uint16", "0"},
    {"OperationMode", "uint32", "1"},          {"PrivateVlanMode", "uint32", "0"},
    {"PrimaryVlanId", "uint16", "0"},          {"SecondaryVlanId", "uint16", "0"},
    {"SecondaryVlanIdArray", "uint16[]", "~"}, {"TrunkVlanIdArray", "uint16[]", "~"},
    {"PruneVlanIdArray", "uint16[]", "~"},     {"PvlanPrimaryVlanId", "uint16", "~"},
};

// Added to kAllocation for the six component setting classes named in Classes, which would
// otherwise have no EnabledState.
const List kIntegrationOwn = {
    {"EnabledState", "uint16", "2"},
};

// LoadPercentageHistory has 30 items between bars and becomes an array of 30 texts, "3", "5", "4"
// and so on. Only single values of the small integer types become JSON numbers; the items of a
// uint16[] stay text.
const List kProcessorOwn = {
    {"Role", "string", "Central Processor"},
    {"Family", "uint16", "1"},
    {"OtherFamilyDescription", "string", "~"},
    {"UpgradeMethod", "uint16", "2"},
    {"MaxClockSpeed", "uint32", "2300"},
    {"CurrentClockSpeed", "uint32", "2300"},
    {"DataWidth", "uint16", "64"},
    {"AddressWidth", "uint16", "64"},
    {"LoadPercentage", "uint16", "~"},
    {"Stepping", "string", "~"},
    {"UniqueID", "string", "~"},
    {"CPUStatus", "uint16", "1"},
    {"ExternalBusClockSpeed", "uint32", "~"},
    {"Characteristics", "uint16[]", "~"},
    {"NumberOfEnabledCores", "uint16", "1"},
    {"EnabledProcessorCharacteristics", "uint16[]", "~"},
    {"LoadPercentageHistory", "uint16[]", "3|5|4|6|2|3|7|4|5|3|4|6|5|2|3|4|5|6|3|4|2|5|4|3|6|4|5|3|2|4"},
};

// Shared by the synthetic and the emulated port class. Speed and MaxSpeed, at 10000000000, are
// beyond the 4294967295 a 32-bit number can hold, so their uint64 type matters: RealSchemaValue
// parses the smaller types into 32 bits and passes this one on as text.
const List kEthernetPortOwn = {
    {"Speed", "uint64", "10000000000"},
    {"MaxSpeed", "uint64", "10000000000"},
    {"RequestedSpeed", "uint64", "~"},
    {"UsageRestriction", "uint16", "~"},
    {"PortType", "uint16", "~"},
    {"OtherPortType", "string", "~"},
    {"OtherNetworkPortType", "string", "~"},
    {"PortNumber", "uint16", "~"},
    {"LinkTechnology", "uint16", "2"},
    {"OtherLinkTechnology", "string", "~"},
    {"PermanentAddress", "string", "~"},
    {"NetworkAddresses", "string[]", "~"},
    {"FullDuplex", "boolean", "true"},
    {"AutoSense", "boolean", "~"},
    {"SupportedMaximumTransmissionUnit", "uint64", "~"},
    {"ActiveMaximumTransmissionUnit", "uint64", "1500"},
    {"MaxDataSize", "uint32", "~"},
    {"Capabilities", "uint16[]", "~"},
    {"CapabilityDescriptions", "string[]", "~"},
    {"EnabledCapabilities", "uint16[]", "~"},
    {"OtherEnabledCapabilities", "string[]", "~"},
};

// NameFormat is a uint16 here but a string in kComputerSystemOwn. The two lists are not joined
// into one class, which matters because repeated names are dropped by name alone, without a look
// at the type.
const List kLogicalDiskOwn = {
    {"DataOrganization", "uint16", "~"},
    {"Purpose", "string", "~"},
    {"Access", "uint16", "3"},
    {"ErrorMethodology", "string", "~"},
    {"BlockSize", "uint64", "~"},
    {"NumberOfBlocks", "uint64", "~"},
    {"ConsumableBlocks", "uint64", "~"},
    {"IsBasedOnUnderlyingRedundancy", "boolean", "~"},
    {"SequentialAccess", "boolean", "false"},
    {"ExtentStatus", "uint16[]", "~"},
    {"NoSinglePointOfFailure", "boolean", "~"},
    {"DataRedundancy", "uint16", "~"},
    {"PackageRedundancy", "uint16", "~"},
    {"DeltaReservation", "uint8", "~"},
    {"Primordial", "boolean", "false"},
    {"NameFormat", "uint16", "~"},
    {"NameNamespace", "uint16", "~"},
    {"OtherNameNamespace", "string", "~"},
    {"OtherNameFormat", "string", "~"},
    {"IsConcatenated", "boolean", "~"},
    {"IsComposite", "boolean", "~"},
};

// With "~" throughout, these entries declare the properties but supply null for each.
const List kKvpComponentOwn = {
    {"GuestIntrinsicExchangeItems", "string[]", "~"},
    {"GuestExchangeItems", "string[]", "~"},
    {"GuestDescription", "string", "~"},
};

// The name is only a view, so it must refer to text that lives as long as the program, as the
// literals in Classes do.
struct ClassList {
  std::string_view name;
  List properties;
};

// Built once, on the first call, and kept for the life of the program; C++ makes that first
// construction safe between threads. RealSchemaProperties returns spans into these lists, so they
// must not change afterwards. The function reads the file-level tables and must not be called
// before those are constructed, for instance from another file's static initialiser.
const std::vector<ClassList>& Classes() {
  static const std::vector<ClassList> all = [] {
    const List allocation_storage = Join({&kAllocation, &kStorageOwn});
    const List port_setting = Join({&kAllocation, &kPortSettingOwn});
    const List port = Join({&kLogicalDevice, &kEthernetPortOwn});
    const List integration = Join({&kAllocation, &kIntegrationOwn});
    std::vector<ClassList> out = {
        {"Msvm_ComputerSystem", Join({&kManagedElement, &kComputerSystemOwn})},
        {"Msvm_VirtualSystemSettingData", Join({&kSettingData, &kVirtualSystemSettingOwn})},
        {"Msvm_MemorySettingData", Join({&kAllocation, &kMemoryOwn})},
        {"Msvm_ResourceAllocationSettingData", kAllocation},
        {"Msvm_StorageAllocationSettingData", allocation_storage},
        {"Msvm_EthernetPortAllocationSettingData", Join({&kAllocation, &kEthernetAllocationOwn})},
        {"Msvm_SyntheticEthernetPortSettingData", port_setting},
        {"Msvm_EmulatedEthernetPortSettingData", port_setting},
        {"Msvm_EthernetSwitchPortVlanSettingData", Join({&kSettingData, &kVlanSettingOwn})},
        {"Msvm_SyntheticEthernetPort", port},
        {"Msvm_EmulatedEthernetPort", port},
        {"Msvm_Processor", Join({&kLogicalDevice, &kProcessorOwn})},
        {"Msvm_LogicalDisk", Join({&kLogicalDevice, &kLogicalDiskOwn})},
        {"Msvm_KvpExchangeComponent", Join({&kLogicalDevice, &kKvpComponentOwn})},
    };
    // These classes have identical properties, so each gets its own copy of the one list. A new
    // component of the same shape needs only its name here.
    for (const char* c : {"Msvm_HeartbeatComponentSettingData", "Msvm_KvpExchangeComponentSettingData",
                          "Msvm_ShutdownComponentSettingData", "Msvm_TimeSyncComponentSettingData",
                          "Msvm_VssComponentSettingData", "Msvm_GuestServiceInterfaceComponentSettingData"}) {
      out.push_back({c, integration});
    }
    // A name a base and its class both list keeps its first place.
    for (auto& c : out) {
      // Rebuilds the list in order, taking an entry only if no earlier one has its name. With
      // Name, Status, name the result is Name, Status, and the type and sample of the first Name
      // are the ones kept.
      List unique;
      for (const auto& p : c.properties) {
        bool seen = false;
        for (const auto& u : unique) seen = seen || EqualFoldAscii(u.name, p.name);
        if (!seen) unique.push_back(p);
      }
      c.properties = std::move(unique);
    }
    return out;
  }();
  return all;
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the searched
  // text is not expanded again and the loop ends. The searched text must not be empty, since an
  // empty one is found at every position.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Splits at each bar and keeps empty items: "3|5" gives "3" and "5", "2" gives one item, and "2|"
// gives "2" and an empty text. The result has at least one item, even for empty input.
std::vector<std::string> Items(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0;;) {
    const std::size_t bar = text.find('|', start);
    out.emplace_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return out;
    start = bar + 1;
  }
}

}  // namespace

// The span points into the lists Classes keeps, so it stays valid and the caller need not copy it.
// Letter case in the class name does not matter, and a class without a list gives an empty span.
std::span<const RealProperty> RealSchemaProperties(std::string_view class_name) {
  for (const auto& c : Classes()) {
    if (EqualFoldAscii(c.name, class_name)) return c.properties;
  }
  return {};
}

Json RealSchemaValue(const RealProperty& property, std::string_view class_name, std::string_view row_key,
                     std::string_view host_name) {
  // Tested before the type is looked at, so an array property with no sample is null and not an
  // empty array.
  if (property.sample == "~") return nullptr;
  std::string text(property.sample);
  if (text.find('{') != std::string::npos) {
    // The seed is class, row key and property, so the same property of the same row asks for the
    // same GUID each time, while two properties of one row use different seeds. The bars keep
    // neighbouring parts apart: "ab" with "c" differs from "a" with "bc".
    const std::string guid =
        FakeGuid(std::string(class_name) + "|" + std::string(row_key) + "|" + std::string(property.name));
    // The innermost call runs first: GUID, then row key, then host name. A row key containing
    // "{host}" would thus be expanded as well. All of this happens before an array is split, so a
    // bar inside an inserted text would cut an item in two.
    text = Replace(Replace(Replace(std::move(text), "{guid}", guid), "{key}", row_key), "{host}", host_name);
  }
  const std::string_view type = property.cim_type;
  if (type.ends_with("[]")) {
    Json out = Json::array();
    for (auto& item : Items(text)) out.push_back(std::move(item));
    return out;
  }
  // Only the exact lower-case text "true" counts; any other sample, "True" included, gives false.
  if (type == "boolean") return text == "true";
  // A sample of "2300" becomes the number 2300. Parsing stops at the first character that is not a
  // digit, and a text that does not start with one leaves n at 0. The value is not checked against
  // the narrower types, so a uint8 or uint16 sample must already fit.
  if (type == "uint8" || type == "uint16" || type == "uint32") {
    std::uint32_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
  }
  return text;  // strings, date-times and 64-bit integers (as text, as WMI hands them over)
}

}  // namespace hv::sim
