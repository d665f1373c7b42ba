// The CIM types of the simulated host's properties, and the form in which WMI hands each
// type's values over. A fixture's property lists are untyped: a property takes its type from
// the class's real schema (a table of the properties the plugin reads, from the Hyper-V,
// root\cimv2 and failover-cluster schemas) or, when the table does not know it, from its
// values. Every value is then kept in the form a WMI client reads it in:
//
//   uint64, sint64, datetime, reference, string   text
//   uint8, uint16, uint32, char16                 unsigned integer (WMI sends uint32 and
//                                                 uint16 in a signed 32-bit VARIANT, char16
//                                                 in a signed 16-bit one; a client that
//                                                 knows the type reads them unsigned)
//   sint8, sint16, sint32                         signed integer
//   real32, real64                                floating point (real32 rounded to single
//                                                 precision)
//   boolean                                       truth value
//   arrays of any of these                        the items' decimal or literal texts
//
// A value that its property's type cannot hold (a fixture that gives a text where the schema
// has a number) keeps the type its own JSON value gives it, so fixtures that try how the
// plugin meets a mismatched row keep working.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/wmi/client.h"

namespace hv::sim {

// The CIMTYPE numbers of wbemcli.h.
enum class CimType : std::uint16_t {
  kSint16 = 2,
  kSint32 = 3,
  kReal32 = 4,
  kReal64 = 5,
  kString = 8,
  kBoolean = 11,
  kSint8 = 16,
  kUint8 = 17,
  kUint16 = 18,
  kUint32 = 19,
  kSint64 = 20,
  kUint64 = 21,
  kDateTime = 101,
  kReference = 102,
  kChar16 = 103,
};
inline constexpr std::int32_t kCimFlagArray = 0x2000;

struct PropertyType {
  CimType type = CimType::kString;
  bool array = false;
  // The CIMTYPE value a WMI client reads from IWbemClassObject::Get.
  std::int32_t Cim() const { return static_cast<std::int32_t>(type) | (array ? kCimFlagArray : 0); }
  bool operator==(const PropertyType&) const = default;
};

// "uint32", "string[]" and the like (the names of the CIM types, "[]" for arrays).
std::optional<PropertyType> ParseCimTypeName(std::string_view name);

// The property's type in the real schema of its class, for the properties the table knows
// (class and property names without regard to case; the standard CIM state properties of
// every Hyper-V class among them).
std::optional<PropertyType> SchemaPropertyType(std::string_view class_name, std::string_view property);

// The type a fixture value gives a property the table does not know: null and texts are
// strings, integers sint32 (sint64 beyond its range, uint64 beyond that), other numbers
// real64, booleans boolean, lists string arrays.
PropertyType TypeOfJsonValue(const wmi::Value& value);

// The value in the form WMI hands a property of this type over, or nullopt when the type
// cannot hold it.
std::optional<wmi::Value> ShapeValue(const wmi::Value& value, PropertyType type);

// The type under which a value of a property of type `declared` is served: `declared`
// when the value is null or in its form, else the value's own type.
PropertyType ServedType(const wmi::Value& value, PropertyType declared);

}  // namespace hv::sim
