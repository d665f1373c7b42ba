// The host-guest relation report: the host at the root, one related record per virtual
// machine. Shared with the agent as JSON; every field is left out when empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tuple>

#include "lib/json/record.h"

namespace hv::model::interasset {

// The role of a record in the report: "Host" or "Guest".
using RelationshipType = std::string;

inline constexpr std::string_view kRelationshipHost = "Host";
inline constexpr std::string_view kRelationshipGuest = "Guest";

struct Relation {
  std::string Name;                       // "name": host name / the VM's display name
  std::string EndpointID;                 // "endpointId": the guest agent's endpoint id
  std::string PartnerID;                  // "partnerId"
  std::string ClientID;                   // "clientId"
  std::string SiteID;                     // "siteId"
  std::string ProbeEndpointID;            // "probeEndpointId"
  std::string UniqueID;                   // "uniqueId": the computer-system entry's Name
  interasset::RelationshipType RelationshipType;  // "relationshipType"
  std::vector<Relation> RelatedTo;        // "relatedTo": the guests of a host record

  bool operator==(const Relation&) const = default;
};

// JSON: every member left out when empty. %v / %+v: "{HV01     5C1E... Host [...]}" /
// "{Name:HV01 EndpointID: ... RelatedTo:[...]}".
constexpr auto DescribeRecord(json::RecordTag<Relation>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&Relation::Name>{"Name", "name", kOmitEmpty},
      Field<&Relation::EndpointID>{"EndpointID", "endpointId", kOmitEmpty},
      Field<&Relation::PartnerID>{"PartnerID", "partnerId", kOmitEmpty},
      Field<&Relation::ClientID>{"ClientID", "clientId", kOmitEmpty},
      Field<&Relation::SiteID>{"SiteID", "siteId", kOmitEmpty},
      Field<&Relation::ProbeEndpointID>{"ProbeEndpointID", "probeEndpointId", kOmitEmpty},
      Field<&Relation::UniqueID>{"UniqueID", "uniqueId", kOmitEmpty},
      Field<&Relation::RelationshipType>{"RelationshipType", "relationshipType", kOmitEmpty},
      Field<&Relation::RelatedTo>{"RelatedTo", "relatedTo", kOmitEmpty},
  };
}

}  // namespace hv::model::interasset
