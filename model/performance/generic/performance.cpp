/*
 * Renders a performance report in two forms: JSON for exchange and a one-line struct text. The
 * JSON side descends from objects to counters to instances to values, with small helpers shared
 * between levels. The text side builds the nested object list as a single string first and then
 * hands it to the sink as one field; it leaves out the creation time, the entity and the OID list.
 */
#include "model/performance/generic/performance.h"

namespace hv::model::performance::generic {
namespace {

// Writes both numbers whatever Type says, so a reader has to look at "type" to know which one
// counts. An integer value of 5 still carries a valueFloat64 of 0.
void WriteValue(json::Writer& w, const Value& v) {
  w.BeginObject();
  w.IntField("type", static_cast<int>(v.Type));
  w.IntField("valueInt64", v.ValueInt64);
  w.FloatField("valueFloat64", v.ValueFloat64);
  w.StringField("valueString", v.ValueString);
  w.EndObject();
}

void WriteInstances(json::Writer& w, const std::vector<Instance>& instances) {
  if (instances.empty()) return;
  w.Key("instances");
  w.BeginArray();
  for (const Instance& i : instances) {
    w.BeginObject();
    w.StringFieldOmitEmpty("name", i.Name);
    w.Key("value");
    WriteValue(w, i.Value);
    w.EndObject();
  }
  w.EndArray();
}

// Counter and OID share their keys.
template <class C>
void WriteCounter(json::Writer& w, const C& c) {
  w.BeginObject();
  w.StringFieldOmitEmpty("name", c.Name);
  WriteInstances(w, c.Instances);
  // Tested independently of the instances: a counter holding both writes both, and one holding
  // neither shrinks to its name.
  if (c.Value) {
    w.Key("value");
    WriteValue(w, *c.Value);
  }
  w.EndObject();
}

// Wraps a Value so that Sprintf can print it. It keeps only a reference, which is enough for the
// temporaries built inside the calls below.
struct ValueText {
  const Value& v;
  friend void FormatValue(FormatSink& sink, const ValueText& t) {
    sink.BeginStruct();
    sink.Field("Type", static_cast<int>(t.v.Type));
    sink.Field("ValueInt64", t.v.ValueInt64);
    sink.Field("ValueFloat64", t.v.ValueFloat64);
    sink.Field("ValueString", t.v.ValueString);
    sink.EndStruct();
  }
};

}  // namespace

void WriteJSON(json::Writer& w, const Performance& value) {
  w.BeginObject();
  if (value.CreateTimeUTC) w.TimeField("createTimeUTC", *value.CreateTimeUTC);
  w.StringFieldOmitEmpty("endpointID", value.EndpointID);
  w.StringFieldOmitEmpty("partnerID", value.PartnerID);
  w.StringFieldOmitEmpty("clientID", value.ClientID);
  w.StringFieldOmitEmpty("siteID", value.SiteID);
  if (value.Entity) {
    w.Key("entity");
    w.BeginObject();
    w.StringFieldOmitEmpty("instanceID", value.Entity->InstanceID);
    w.StringFieldOmitEmpty("name", value.Entity->Name);
    w.EndObject();
  }
  if (!value.Objects.empty()) {
    // The key is singular although it holds an array; renaming it would change the JSON format.
    w.Key("object");
    w.BeginArray();
    for (const Object& o : value.Objects) {
      w.BeginObject();
      w.StringFieldOmitEmpty("name", o.Name);
      if (!o.Counters.empty()) {
        w.Key("counters");
        w.BeginArray();
        for (const Counter& c : o.Counters) WriteCounter(w, c);
        w.EndArray();
      }
      w.EndObject();
    }
    w.EndArray();
  }
  if (!value.OID.empty()) {
    w.Key("oid");
    w.BeginArray();
    for (const generic::OID& o : value.OID) WriteCounter(w, o);
    w.EndArray();
  }
  w.EndObject();
}

void FormatValue(FormatSink& sink, const Performance& value) {
  // The objects with their counters; each value in its {Type ValueInt64 ValueFloat64 ValueString} form.
  sink.BeginStruct();
  sink.Field("EndpointID", value.EndpointID);
  sink.Field("PartnerID", value.PartnerID);
  sink.Field("ClientID", value.ClientID);
  sink.Field("SiteID", value.SiteID);
  std::string objects = "[";
  for (const Object& o : value.Objects) {
    // A size above 1 means something already follows the opening bracket, so the first object gets
    // no space before it.
    if (objects.size() > 1) objects += " ";
    objects += "{" + o.Name + " [";
    for (std::size_t i = 0; i < o.Counters.size(); ++i) {
      const Counter& c = o.Counters[i];
      // With V standing for a value's text, counter C with instances a and b gives "{C [{a V} {b
      // V}]}", and one with only its own value gives "{C [] V}".
      objects += (i ? " {" : "{") + c.Name + " [";
      for (std::size_t k = 0; k < c.Instances.size(); ++k) {
        objects += (k ? " {" : "{") + c.Instances[k].Name + " " + Sprintf("%v", ValueText{c.Instances[k].Value}) + "}";
      }
      objects += "]";
      if (c.Value) objects += " " + Sprintf("%v", ValueText{*c.Value});
      objects += "}";
    }
    objects += "]}";
  }
  objects += "]";
  sink.Field("Objects", std::string_view(objects));
  sink.EndStruct();
}

}  // namespace hv::model::performance::generic
