/*
 * Samples seven groups of Hyper-V and cluster counters and shapes them into one Virtualization
 * record. An ObjectDef describes each group: it builds the counter paths to query and stores each
 * returned value in a metric. Shape turns one query result into an optional member and serves both
 * the single-object getters and GetPerformanceData. The latter samples all groups, logs each
 * failure or gap and succeeds if at least one group has data.
 */
#include "src/performance/performance.h"

#include <array>
#include <cmath>
#include <utility>

namespace hv::performance {

// Scales, rounds to a whole number and scales back: 12.34567 becomes 12345.67, then 12346, then
// 12.346. Halves round away from zero.
double Round3(double value) { return std::round(value * 1000) / 1000; }

namespace {

// Bytes in one megabyte; the memory counters below are multiplied by it to fill fields in bytes,
// so 512 becomes 536870912.
constexpr double kMegabyte = 1048576;

// Both aliases derive their types from the member's Instances list, so a definition names only the
// member type. Its element type must have a Metric field.
template <class Member>
using InstanceOf = typename decltype(Member::Instances)::value_type;
template <class Member>
using MetricOf = decltype(InstanceOf<Member>::Metric);

// One performance object of the summary: its counters and how a value lands in the metric.
template <class Member>
struct ObjectDef {
  std::string_view object;
  std::vector<std::string_view> counters;  // compared exactly with the records' CounterName
  // A plain function pointer, so the lambdas below cannot capture. The counter argument is the
  // position in counters: reordering that list without changing the lambda would put values into
  // the wrong fields.
  void (*apply)(MetricOf<Member>& metric, std::size_t counter, double value);
  bool total_to_metric;  // "_Total" goes to Metric (objects that have one)

  std::vector<pdh::PerfPaths> Paths() const {
    std::vector<pdh::PerfPaths> out;
    for (std::string_view c : counters) {
      // The wildcard asks for all instances of the object, for example \Hyper-V Dynamic Memory
      // VM(*)\Average Pressure.
      out.push_back({"\\" + std::string(object) + "(*)\\" + std::string(c), pdh::kFormatDouble});
    }
    return out;
  }
};

const ObjectDef<vz::LogicalProcessor> kLogicalProcessor{
    "Hyper-V Hypervisor Logical Processor",
    {"% Total Run Time", "Context Switches/sec"},
    [](vz::LogicalProcessorMetric& m, std::size_t c, double v) {
      (c == 0 ? m.PercentTotalTime : m.ContextSwitchesPerSec) = Round3(v);
    },
    true};
const ObjectDef<vz::RootVirtualProcessor> kRootVirtualProcessor{
    "Hyper-V Hypervisor Root Virtual Processor",
    {"% Guest Run Time"},
    [](vz::RootVirtualProcessorMetric& m, std::size_t, double v) { m.PercentGuestRunTime = Round3(v); },
    true};
const ObjectDef<vz::VirtualProcessor> kVirtualProcessor{
    "Hyper-V Hypervisor Virtual Processor",
    {"% Guest Run Time"},
    [](vz::VirtualProcessorMetric& m, std::size_t, double v) { m.PercentGuestRunTime = Round3(v); },
    true};
const ObjectDef<vz::VirtualNetworkAdapter> kVirtualNetworkAdapter{
    "Hyper-V Virtual Network Adapter",
    {"Bytes/sec"},
    [](vz::VirtualNetworkAdapterMetric& m, std::size_t, double v) { m.BytesPerSec = Round3(v); },
    false};
const ObjectDef<vz::DynamicMemoryBalancer> kDynamicMemoryBalancer{
    "Hyper-V Dynamic Memory Balancer",
    {"Available Memory", "Average Pressure"},
    [](vz::DynamicMemoryBalancerMetric& m, std::size_t c, double v) {
      // Position 0 is Available Memory, which is scaled to bytes and not rounded; the pressure at
      // position 1 is rounded to three decimals.
      if (c == 0) m.AvailableMemoryBytes = v * kMegabyte;
      else m.AveragePressure = Round3(v);
    },
    false};
const ObjectDef<vz::DynamicMemoryVM> kDynamicMemoryVM{
    "Hyper-V Dynamic Memory VM",
    {"Physical Memory", "Average Pressure"},
    [](vz::DynamicMemoryVMMetric& m, std::size_t c, double v) {
      if (c == 0) m.PhysicalMemoryBytes = v * kMegabyte;
      else m.AveragePressure = Round3(v);
    },
    false};
const ObjectDef<vz::ClusterCSVFileSystem> kClusterCSVFileSystem{
    "Cluster CSV File System",
    {"IO Write Avg. Queue Length", "IO Read Latency", "IO Write Latency", "Read Latency", "Write Latency"},
    [](vz::ClusterCSVFileSystemMetric& m, std::size_t c, double v) {
      // The addresses stand in the order of the counters above, so position 3, Read Latency, lands
      // in ReadLatency. These values are stored as sampled, without rounding.
      double* fields[] = {&m.IOWriteAvgQueueLength, &m.IOReadLatency, &m.IOWriteLatency, &m.ReadLatency,
                          &m.WriteLatency};
      *fields[c] = v;
    },
    false};

// Shapes one object's sampling into its member: absent when no record is usable.
template <class Member>
Result<std::optional<Member>> Shape(const ObjectDef<Member>& def, const pdh::QueryResult& sampled) {
  // A failed query fails the whole object, whereas a failed record further down is merely skipped,
  // so one bad instance does not cost the others.
  if (sampled.status != pdh::kErrorSuccess) return Errorf("error code %v in fetching counters", sampled.status);
  // Objects with several counters gather one entry per instance name (first appearance
  // order); objects with one counter make one entry per record.
  const bool grouped = def.counters.size() > 1;
  // A vector rather than a map, because the output keeps the order in which instances first
  // appear.
  std::vector<std::pair<std::string, MetricOf<Member>>> entries;
  for (const pdh::PerfData& record : sampled.records) {
    if (record.RetError != 0) continue;
    // Finds the position of the record's counter in the definition; reaching the end means the
    // name is not one of ours, and the record is ignored.
    std::size_t counter = 0;
    while (counter < def.counters.size() && def.counters[counter] != record.CounterName) ++counter;
    if (counter == def.counters.size()) continue;
    auto entry = entries.end();
    // For the dynamic memory VM object, the records Physical Memory 512 and Average Pressure
    // 80.12345 of instance vm1 meet in one entry, holding 536870912 bytes and a pressure of
    // 80.123.
    if (grouped) {
      for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (it->first == record.InstanceName) {
          entry = it;
          break;
        }
      }
    }
    // With a single counter the search above is skipped, so this is true for each record and equal
    // instance names stay separate entries. The iterator is taken again after the insertion
    // because growing the vector invalidates it.
    if (entry == entries.end()) {
      entries.emplace_back(record.InstanceName, MetricOf<Member>{});
      entry = std::prev(entries.end());
    }
    def.apply(entry->second, counter, record.DoubleValue);
  }
  // No usable record is a success with an empty optional, which lets callers tell missing data
  // from a failed query.
  if (entries.empty()) return std::optional<Member>();
  Member member;
  for (auto& [name, metric] : entries) {
    // Checked at compile time, so member types without a Metric field still compile; for them the
    // name _Total gets no special treatment.
    if constexpr (requires { member.Metric; }) {
      if (def.total_to_metric && name == "_Total") {
        // The total is stored here and left out of Instances. If _Total is the only entry, the
        // member is present with an empty instance list.
        member.Metric = metric;
        continue;
      }
    }
    member.Instances.push_back(InstanceOf<Member>{name, metric});
  }
  return std::optional<Member>(std::move(member));
}

template <class Member>
Result<std::optional<Member>> Get(const ObjectDef<Member>& def, pdh::PerfWinCollector& collector) {
  return Shape(def, collector.QueryPerformanceData(def.Paths()));
}

struct Lines {
  std::string_view code;
  std::string_view message;
  std::string_view warning;
};
// Log code, error format and warning for each object, found by position; the order must match sets
// and the take calls in GetPerformanceData.
constexpr std::array<Lines, 7> kLines = {{
    {"LogicalProcessorError", "Error while fetching logical processor; error: %v", "No data found for Logical Processor"},
    {"RootVirtualProcessorError", "Error while fetching rootvirtual processor; error: %v",
     "No data found for Root Virtual Processor"},
    {"VirtualProcessorError", "Error while fetching virtual processor; error: %v", "No data found for Virtual Processor"},
    {"VirtualNetworkAdapterError", "Error while fetching virtual network adapter; error: %v",
     "No data found for virtual network adapter"},
    {"DynamicMemoryBalancerError", "Error while fetching dynamic memory balancer; error: %v",
     "No data found for dynamic memory balancer"},
    {"DynamicMemoryVMError", "Error while fetching dynamic memory vm; error: %v", "No data found for dynamic memory vm"},
    {"ClusterCSVFileSystemError", "Error while fetching cluster csv file system; error: %v",
     "No data found for cluster csv file system"},
}};

}  // namespace

Result<std::optional<vz::LogicalProcessor>> GetLogicalProcessor(pdh::PerfWinCollector& c) { return Get(kLogicalProcessor, c); }
Result<std::optional<vz::RootVirtualProcessor>> GetRootVirtualProcessor(pdh::PerfWinCollector& c) {
  return Get(kRootVirtualProcessor, c);
}
Result<std::optional<vz::VirtualProcessor>> GetVirtualProcessor(pdh::PerfWinCollector& c) { return Get(kVirtualProcessor, c); }
Result<std::optional<vz::VirtualNetworkAdapter>> GetVirtualNetworkAdapter(pdh::PerfWinCollector& c) {
  return Get(kVirtualNetworkAdapter, c);
}
Result<std::optional<vz::DynamicMemoryBalancer>> GetDynamicMemoryBalancer(pdh::PerfWinCollector& c) {
  return Get(kDynamicMemoryBalancer, c);
}
Result<std::optional<vz::DynamicMemoryVM>> GetDynamicMemoryVM(pdh::PerfWinCollector& c) { return Get(kDynamicMemoryVM, c); }
Result<std::optional<vz::ClusterCSVFileSystem>> GetClusterCSVFileSystem(pdh::PerfWinCollector& c) {
  return Get(kClusterCSVFileSystem, c);
}

Result<Virtualization> performanceInfo::GetPerformanceData() {
  // The position in this list is the index that take uses for both sampled and kLines, so an
  // object must be added at the same place in all of them.
  const std::vector<std::vector<pdh::PerfPaths>> sets = {
      kLogicalProcessor.Paths(),      kRootVirtualProcessor.Paths(),  kVirtualProcessor.Paths(),
      kVirtualNetworkAdapter.Paths(), kDynamicMemoryBalancer.Paths(), kDynamicMemoryVM.Paths(),
      kClusterCSVFileSystem.Paths()};
  std::vector<pdh::QueryResult> sampled;
  // One call samples all sets together; otherwise each set is queried in turn, and the factory is
  // called once per set. Either way sampled must hold one result per set, in the order of sets.
  if (sampling_ == Sampling::kOneWindow) {
    sampled = collectors_()->QueryPerformanceDataSets(sets);
  } else {
    for (const auto& paths : sets) sampled.push_back(collectors_()->QueryPerformanceData(paths));
  }

  Virtualization record;
  Error last;
  bool any = false;
  auto take = [&](std::size_t i, const auto& def, auto& member) {
    auto shaped = Shape(def, sampled[i]);
    // Overwritten on each call, also by a success, so after the last call it holds the outcome of
    // the cluster CSV object.
    last = shaped.error();
    if (shaped.ok()) member = std::move(shaped).value();
    if (!last.ok()) log_->Error(transactionID_, kLines[i].code, kLines[i].message, last);
    // A failed object also leaves member empty, so it logs both its error and this warning; an
    // object that merely has no data logs the warning alone.
    if (!member) log_->Warn(transactionID_, kLines[i].warning);
    any = any || member.has_value();
  };
  take(0, kLogicalProcessor, record.LogicalProcessor);
  take(1, kRootVirtualProcessor, record.RootVirtualProcessor);
  take(2, kVirtualProcessor, record.VirtualProcessor);
  take(3, kVirtualNetworkAdapter, record.VirtualNetworkAdapter);
  take(4, kDynamicMemoryBalancer, record.DynamicMemoryBalancer);
  take(5, kDynamicMemoryVM, record.DynamicMemoryVM);
  take(6, kClusterCSVFileSystem, record.ClusterCSVFileSystem);

  // One object with data is enough for success, and the others stay absent in the record. The
  // error is returned only when all seven are empty.
  if (!any) return Error("failed to fetch performance counters");
  log_->Debug(transactionID_, "get performance data %v; error %v ", record, last);
  return record;
}

Result<Virtualization> performance::PerformanceSummary() {
  Result<Virtualization> data = info_->GetPerformanceData();
  HV_RETURN_IF_ERROR(data);
  return data;
}

// The factory and the sampling mode are handed over at construction, and GetPerformanceData
// consults both on each call.
std::shared_ptr<PerformanceInfo> NewPerformanceInfo(std::shared_ptr<logger::Log> log, std::string transaction_id,
                                                    CollectorFactory collectors, Sampling sampling) {
  return std::make_shared<performanceInfo>(std::move(log), std::move(transaction_id), std::move(collectors), sampling);
}

std::shared_ptr<Performance> NewPerformance(std::shared_ptr<PerformanceInfo> info) {
  return std::make_shared<performance>(std::move(info));
}

}  // namespace hv::performance
