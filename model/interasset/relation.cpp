/*
 * Turns a Relation tree into JSON and into struct text, naming each field by hand in declaration
 * order, so a new field needs a line in both functions.
 */
#include "model/interasset/relation.h"

namespace hv::model::interasset {

void WriteJSON(json::Writer& w, const Relation& value) {
  w.BeginObject();
  w.StringFieldOmitEmpty("name", value.Name);
  w.StringFieldOmitEmpty("endpointId", value.EndpointID);
  w.StringFieldOmitEmpty("partnerId", value.PartnerID);
  w.StringFieldOmitEmpty("clientId", value.ClientID);
  w.StringFieldOmitEmpty("siteId", value.SiteID);
  w.StringFieldOmitEmpty("probeEndpointId", value.ProbeEndpointID);
  w.StringFieldOmitEmpty("uniqueId", value.UniqueID);
  w.StringFieldOmitEmpty("relationshipType", value.RelationshipType);
  // An empty list drops the key as well. Otherwise the function calls itself per child, so a host
  // with two guests gives one array of two objects.
  if (!value.RelatedTo.empty()) {
    w.Key("relatedTo");
    w.BeginArray();
    for (const Relation& related : value.RelatedTo) WriteJSON(w, related);
    w.EndArray();
  }
  w.EndObject();
}

void FormatValue(FormatSink& sink, const Relation& value) {
  sink.BeginStruct();
  sink.Field("Name", value.Name);
  sink.Field("EndpointID", value.EndpointID);
  sink.Field("PartnerID", value.PartnerID);
  sink.Field("ClientID", value.ClientID);
  sink.Field("SiteID", value.SiteID);
  sink.Field("ProbeEndpointID", value.ProbeEndpointID);
  sink.Field("UniqueID", value.UniqueID);
  sink.Field("RelationshipType", value.RelationshipType);
  // Passed on even when empty, unlike in the JSON above.
  sink.Field("RelatedTo", value.RelatedTo);
  sink.EndStruct();
}

}  // namespace hv::model::interasset
