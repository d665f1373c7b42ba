// The Hyper-V performance summary report, shared with the agent as JSON. Every field is
// written under its field name and always written: an absent member record is null, an
// empty instance list is null, the never-set CreateTimeUTC is 0001-01-01T00:00:00Z.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "lib/util/format.h"
#include "lib/util/time.h"

namespace hv::model::performance::virtualization {

// Serves both as the overall figures in LogicalProcessor and as the figures of each instance, so a
// field added here changes both levels at once.
struct LogicalProcessorMetric {
  double PercentTotalTime = 0;
  double ContextSwitchesPerSec = 0;
  // Compares the doubles exactly, with no tolerance: 12.5 and 12.500001 differ, and a record
  // holding a NaN is not even equal to itself.
  bool operator==(const LogicalProcessorMetric&) const = default;
};
struct LogicalProcessorInstance {
  std::string Name;
  LogicalProcessorMetric Metric;
  bool operator==(const LogicalProcessorInstance&) const = default;
};
// Metric and Instances are filled separately. Nothing here computes the one from the other, so
// code that builds the record has to set both.
struct LogicalProcessor {
  LogicalProcessorMetric Metric;
  // The order of the entries counts in a comparison: the same instances listed in another order
  // make two records unequal.
  std::vector<LogicalProcessorInstance> Instances;
  bool operator==(const LogicalProcessor&) const = default;
};

// Same shape as VirtualProcessorMetric but a type of its own, so root and guest figures can't be
// assigned to each other by mistake.
struct RootVirtualProcessorMetric {
  double PercentGuestRunTime = 0;
  bool operator==(const RootVirtualProcessorMetric&) const = default;
};
struct RootVirtualProcessorInstance {
  std::string Name;
  RootVirtualProcessorMetric Metric;
  bool operator==(const RootVirtualProcessorInstance&) const = default;
};
struct RootVirtualProcessor {
  RootVirtualProcessorMetric Metric;
  std::vector<RootVirtualProcessorInstance> Instances;
  bool operator==(const RootVirtualProcessor&) const = default;
};

struct VirtualProcessorMetric {
  double PercentGuestRunTime = 0;
  bool operator==(const VirtualProcessorMetric&) const = default;
};
struct VirtualProcessorInstance {
  std::string Name;
  VirtualProcessorMetric Metric;
  bool operator==(const VirtualProcessorInstance&) const = default;
};
struct VirtualProcessor {
  VirtualProcessorMetric Metric;
  std::vector<VirtualProcessorInstance> Instances;
  bool operator==(const VirtualProcessor&) const = default;
};

struct VirtualNetworkAdapterMetric {
  double BytesPerSec = 0;
  bool operator==(const VirtualNetworkAdapterMetric&) const = default;
};
struct VirtualNetworkAdapterInstance {
  std::string Name;
  VirtualNetworkAdapterMetric Metric;
  bool operator==(const VirtualNetworkAdapterInstance&) const = default;
};
// Unlike the processor records, this one has no Metric beside the list; figures exist per adapter
// only, and a total has to be summed from Instances.
struct VirtualNetworkAdapter {
  std::vector<VirtualNetworkAdapterInstance> Instances;
  bool operator==(const VirtualNetworkAdapter&) const = default;
};

struct DynamicMemoryBalancerMetric {
  double AvailableMemoryBytes = 0;
  double AveragePressure = 0;
  bool operator==(const DynamicMemoryBalancerMetric&) const = default;
};
struct DynamicMemoryBalancerInstance {
  std::string Name;
  DynamicMemoryBalancerMetric Metric;
  bool operator==(const DynamicMemoryBalancerInstance&) const = default;
};
struct DynamicMemoryBalancer {
  std::vector<DynamicMemoryBalancerInstance> Instances;
  bool operator==(const DynamicMemoryBalancer&) const = default;
};

struct DynamicMemoryVMMetric {
  double PhysicalMemoryBytes = 0;
  double AveragePressure = 0;
  bool operator==(const DynamicMemoryVMMetric&) const = default;
};
struct DynamicMemoryVMInstance {
  std::string Name;
  DynamicMemoryVMMetric Metric;
  bool operator==(const DynamicMemoryVMInstance&) const = default;
};
// Kept per instance only, like the balancer record. AveragePressure occurs in both metric types,
// so check which record a value belongs to before copying it.
struct DynamicMemoryVM {
  std::vector<DynamicMemoryVMInstance> Instances;
  bool operator==(const DynamicMemoryVM&) const = default;
};

struct ClusterCSVFileSystemMetric {
  double IOWriteAvgQueueLength = 0;
  double IOReadLatency = 0;
  double IOWriteLatency = 0;
  double ReadLatency = 0;
  double WriteLatency = 0;
  bool operator==(const ClusterCSVFileSystemMetric&) const = default;
};
struct ClusterCSVFileSystemInstance {
  std::string Name;
  ClusterCSVFileSystemMetric Metric;
  bool operator==(const ClusterCSVFileSystemInstance&) const = default;
};
struct ClusterCSVFileSystem {
  std::vector<ClusterCSVFileSystemInstance> Instances;
  bool operator==(const ClusterCSVFileSystem&) const = default;
};

// Each optional member tells "not collected" from "collected but zero". An absent LogicalProcessor
// is written as null, while a present default one is written as a record with zero metrics and a
// null Instances.
struct Virtualization {
  hv::Time CreateTimeUTC;  // never set
  std::string EndpointID;
  std::string PartnerID;
  std::string ClientID;
  std::string SiteID;
  // The type is qualified because the member has the same name. An unqualified name would first
  // mean the type and then the member within one class, which C++ does not allow.
  std::optional<virtualization::LogicalProcessor> LogicalProcessor;
  std::optional<virtualization::RootVirtualProcessor> RootVirtualProcessor;
  std::optional<virtualization::VirtualProcessor> VirtualProcessor;
  std::optional<virtualization::VirtualNetworkAdapter> VirtualNetworkAdapter;
  std::optional<virtualization::DynamicMemoryBalancer> DynamicMemoryBalancer;
  std::optional<virtualization::DynamicMemoryVM> DynamicMemoryVM;
  std::optional<virtualization::ClusterCSVFileSystem> ClusterCSVFileSystem;
  // Two absent members compare equal, but an absent member and a present one full of zeros do not.
  bool operator==(const Virtualization&) const = default;
};

// A free function in the record's own namespace, so an unqualified call finds it by
// argument-dependent lookup. Moving it elsewhere would break such calls.
void WriteJSON(json::Writer& w, const Virtualization& value);
// %v / %+v: the record with its members ("&{...}" when present, "<nil>" when absent).
void FormatValue(FormatSink& sink, const Virtualization& value);

}  // namespace hv::model::performance::virtualization
