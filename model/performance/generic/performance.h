// The generic performance counter report, shared with the agent as JSON. Every key is left
// out when empty, except the members of Value, which are always written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json/writer.h"
#include "lib/util/format.h"
#include "lib/util/time.h"

namespace hv::model::performance::generic {

enum class ValType : int {
  kInt64 = 1,    // ValueInt64
  kFloat64 = 2,  // ValueFloat64
};

struct Value {
  ValType Type = ValType::kInt64;  // "type"
  std::int64_t ValueInt64 = 0;     // "valueInt64"
  double ValueFloat64 = 0;         // "valueFloat64"
  std::string ValueString;         // "valueString": always empty
  bool operator==(const Value&) const = default;
};

struct Instance {
  std::string Name;      // "name": as the system reports it
  generic::Value Value;  // "value"
  bool operator==(const Instance&) const = default;
};

struct Counter {
  std::string Name;                     // "name"
  std::vector<Instance> Instances;      // "instances": a counter of an object with instances
  std::optional<generic::Value> Value;  // "value": a counter of an object without instances
  bool operator==(const Counter&) const = default;
};

struct Object {
  std::string Name;               // "name": as written in the counter path
  std::vector<Counter> Counters;  // "counters"
  bool operator==(const Object&) const = default;
};

struct Entity {
  std::string InstanceID;  // "instanceID"
  std::string Name;        // "name"
  bool operator==(const Entity&) const = default;
};

struct OID {
  std::string Name;
  std::vector<Instance> Instances;
  std::optional<generic::Value> Value;
  bool operator==(const OID&) const = default;
};

struct Performance {
  std::optional<hv::Time> CreateTimeUTC;  // "createTimeUTC": never set
  std::string EndpointID;                 // "endpointID"
  std::string PartnerID;                  // "partnerID"
  std::string ClientID;                   // "clientID"
  std::string SiteID;                     // "siteID"
  std::optional<generic::Entity> Entity;  // "entity": never set
  std::vector<Object> Objects;            // "object"
  std::vector<generic::OID> OID;          // "oid": never set
  bool operator==(const Performance&) const = default;
};

void WriteJSON(json::Writer& w, const Performance& value);
void FormatValue(FormatSink& sink, const Performance& value);

}  // namespace hv::model::performance::generic
