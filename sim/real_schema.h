// The property lists of the real root\virtualization\v2 classes, for simulated hosts of real
// size: the simulated schemas hold only the properties the plugin reads and a few more, three
// to four times fewer than Hyper-V's, so rows (and what the plugin keeps of them) come out
// that much smaller than on a real host. A host builder widens a class with the properties
// listed here that its own schema lacks and gives them plausible values.
#pragma once

#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv::sim {

struct RealProperty {
  std::string_view name;
  std::string_view cim_type;  // "string", "uint16[]", "datetime", ... (a fixture's cimTypes form)
  // The value a row holds: "~" null; else text in which {guid} becomes a GUID of the row and
  // property, {key} the row's key (InstanceID, DeviceID or Name) and {host} the host's name;
  // array items are separated by '|'; numbers and booleans as JSON writes them.
  std::string_view sample;
};

// The properties of the class in the real schema, in its order; empty for a class that has
// no list here (it stays as the simulated schema has it).
std::span<const RealProperty> RealSchemaProperties(std::string_view class_name);

// The value of `property` for the row of `class_name` whose key is `row_key`, in the JSON
// form the fixture holds it in (64-bit integers as text, arrays of texts).
nlohmann::ordered_json RealSchemaValue(const RealProperty& property, std::string_view class_name,
                                       std::string_view row_key, std::string_view host_name);

}  // namespace hv::sim
