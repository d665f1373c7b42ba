/*
 * Renders a virtualization report as JSON and as Go-style struct text. Both paths go through the
 * same Fields overloads, which list the name and number of each metric field, so the two outputs
 * share names and order. Around them, WriteMember and MemberText handle what the report members
 * have in common: the member may be absent, may have a metric of its own, and holds a list of
 * named instances. The text wrappers keep references, so the report has to outlive them.
 */
#include "model/performance/virtualization/virtualization.h"

#include <string_view>
#include <utility>

namespace hv::model::performance::virtualization {
namespace {

// The metrics: their fields in record order.
template <class F>
void Fields(const LogicalProcessorMetric& m, F&& f) {
  // The name given here is both the JSON key and the text label, and the call order is the output
  // order. A metric type without an overload fails to compile once it is written or printed.
  f("PercentTotalTime", m.PercentTotalTime);
  f("ContextSwitchesPerSec", m.ContextSwitchesPerSec);
}
template <class F>
void Fields(const RootVirtualProcessorMetric& m, F&& f) { f("PercentGuestRunTime", m.PercentGuestRunTime); }
template <class F>
void Fields(const VirtualProcessorMetric& m, F&& f) { f("PercentGuestRunTime", m.PercentGuestRunTime); }
template <class F>
void Fields(const VirtualNetworkAdapterMetric& m, F&& f) { f("BytesPerSec", m.BytesPerSec); }
template <class F>
void Fields(const DynamicMemoryBalancerMetric& m, F&& f) {
  f("AvailableMemoryBytes", m.AvailableMemoryBytes);
  f("AveragePressure", m.AveragePressure);
}
template <class F>
void Fields(const DynamicMemoryVMMetric& m, F&& f) {
  f("PhysicalMemoryBytes", m.PhysicalMemoryBytes);
  f("AveragePressure", m.AveragePressure);
}
template <class F>
void Fields(const ClusterCSVFileSystemMetric& m, F&& f) {
  f("IOWriteAvgQueueLength", m.IOWriteAvgQueueLength);
  f("IOReadLatency", m.IOReadLatency);
  f("IOWriteLatency", m.IOWriteLatency);
  f("ReadLatency", m.ReadLatency);
  f("WriteLatency", m.WriteLatency);
}

template <class M>
void WriteMetric(json::Writer& w, const M& metric) {
  w.BeginObject();
  // The callback takes a double, so each metric field is written as a floating-point number.
  Fields(metric, [&](std::string_view key, double value) { w.FloatField(key, value); });
  w.EndObject();
}

template <class Member>
void WriteMember(json::Writer& w, std::string_view key, const std::optional<Member>& member) {
  // Written before the presence test, so an absent member appears as null instead of losing its
  // key.
  w.Key(key);
  if (!member) {
    w.Null();
    return;
  }
  w.BeginObject();
  // Decided at compile time: a member type that has a Metric of its own writes it ahead of the
  // instances, and for other types this block is dropped.
  if constexpr (requires { member->Metric; }) {
    w.Key("Metric");
    WriteMetric(w, member->Metric);
  }
  w.Key("Instances");
  // An empty list is written as null, not as []. A present member with no metric of its own and no
  // instances becomes {"Instances":null}, which differs from the plain null of an absent member.
  if (member->Instances.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& instance : member->Instances) {
      w.BeginObject();
      w.StringField("Name", instance.Name);
      w.Key("Metric");
      WriteMetric(w, instance.Metric);
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
}

// %v forms: Go prints a nested record as {...} and a present member as &{...}.
template <class M>
struct MetricText {
  const M& m;
  friend void FormatValue(FormatSink& sink, const MetricText& t) {
    sink.BeginStruct();
    Fields(t.m, [&](std::string_view name, double value) { sink.Field(name, value); });
    sink.EndStruct();
  }
};
template <class I>
struct InstanceText {
  const I& i;
  friend void FormatValue(FormatSink& sink, const InstanceText& t) {
    sink.BeginStruct();
    sink.Field("Name", t.i.Name);
    sink.Field("Metric", MetricText<decltype(t.i.Metric)>{t.i.Metric});
    sink.EndStruct();
  }
};
template <class Member>
struct MemberText {
  const std::optional<Member>& m;
  friend void FormatValue(FormatSink& sink, const MemberText& t) {
    // The text counterpart of the null in WriteMember; returning here also keeps the code below
    // from dereferencing an empty optional.
    if (!t.m) {
      sink.Raw("<nil>");
      return;
    }
    sink.Raw("&");
    sink.BeginStruct();
    if constexpr (requires { t.m->Metric; }) sink.Field("Metric", MetricText<decltype(t.m->Metric)>{t.m->Metric});
    // Each instance is wrapped by reference, so names and metrics are not copied. The wrappers
    // point into the member's own list, not into this vector, so growth of the vector does not
    // disturb them.
    std::vector<InstanceText<typename decltype(t.m->Instances)::value_type>> instances;
    for (const auto& i : t.m->Instances) instances.push_back({i});
    sink.Field("Instances", instances);
    sink.EndStruct();
  }
};

struct TimeText {
  const hv::Time& t;
  friend void FormatValue(FormatSink& sink, const TimeText& v) {
    // The zero time gets a fixed text in a different layout from the RFC 3339 form used for other
    // times.
    if (v.t.IsZero()) {
      sink.Raw("0001-01-01 00:00:00 +0000 UTC");
    } else {
      sink.Raw(v.t.FormatRFC3339Nano());
    }
  }
};

}  // namespace

// No key depends on its content: empty ids are written as empty strings and absent members as
// null, so the set of top-level keys is the same for every report.
void WriteJSON(json::Writer& w, const Virtualization& value) {
  w.BeginObject();
  w.TimeField("CreateTimeUTC", value.CreateTimeUTC);
  w.StringField("EndpointID", value.EndpointID);
  w.StringField("PartnerID", value.PartnerID);
  w.StringField("ClientID", value.ClientID);
  w.StringField("SiteID", value.SiteID);
  WriteMember(w, "LogicalProcessor", value.LogicalProcessor);
  WriteMember(w, "RootVirtualProcessor", value.RootVirtualProcessor);
  WriteMember(w, "VirtualProcessor", value.VirtualProcessor);
  WriteMember(w, "VirtualNetworkAdapter", value.VirtualNetworkAdapter);
  WriteMember(w, "DynamicMemoryBalancer", value.DynamicMemoryBalancer);
  WriteMember(w, "DynamicMemoryVM", value.DynamicMemoryVM);
  WriteMember(w, "ClusterCSVFileSystem", value.ClusterCSVFileSystem);
  w.EndObject();
}

void FormatValue(FormatSink& sink, const Virtualization& value) {
  sink.BeginStruct();
  sink.Field("CreateTimeUTC", TimeText{value.CreateTimeUTC});
  sink.Field("EndpointID", value.EndpointID);
  sink.Field("PartnerID", value.PartnerID);
  sink.Field("ClientID", value.ClientID);
  sink.Field("SiteID", value.SiteID);
  // The wrapper adds the nil and "&" forms, which a plain optional would not carry by itself. The
  // members follow the same order as in WriteJSON.
  sink.Field("LogicalProcessor", MemberText<LogicalProcessor>{value.LogicalProcessor});
  sink.Field("RootVirtualProcessor", MemberText<RootVirtualProcessor>{value.RootVirtualProcessor});
  sink.Field("VirtualProcessor", MemberText<VirtualProcessor>{value.VirtualProcessor});
  sink.Field("VirtualNetworkAdapter", MemberText<VirtualNetworkAdapter>{value.VirtualNetworkAdapter});
  sink.Field("DynamicMemoryBalancer", MemberText<DynamicMemoryBalancer>{value.DynamicMemoryBalancer});
  sink.Field("DynamicMemoryVM", MemberText<DynamicMemoryVM>{value.DynamicMemoryVM});
  sink.Field("ClusterCSVFileSystem", MemberText<ClusterCSVFileSystem>{value.ClusterCSVFileSystem});
  sink.EndStruct();
}

}  // namespace hv::model::performance::virtualization
