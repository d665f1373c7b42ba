// One property of each CIM type, as a fixture gives it and as a WMI client reads it (the
// form the COM client makes of the VARIANT WMI hands over). The simulated platform of every
// build and the COM path through the simulated provider must both read these values.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/wmi/client.h"

namespace hv::sim::testing {

struct CimTypeCase {
  std::string_view property;
  std::string_view cim_type;  // the fixture's "cimTypes" entry; "" = none (table or value)
  std::string_view json;      // the fixture's value
  wmi::Value read;            // what the client reads
};

inline std::vector<CimTypeCase> CimTypeCases() {
  using V = wmi::Value;
  return {
      {"U8", "uint8", "200", V::UInt(200)},
      {"S8", "sint8", "-100", V::Int(-100)},
      {"U16", "uint16", "65535", V::UInt(65535)},
      {"S16", "sint16", "-32768", V::Int(-32768)},
      {"C16", "char16", "65535", V::UInt(65535)},
      {"U32High", "uint32", "4294967295", V::UInt(4294967295u)},  // a VT_I4 of -1 on the wire
      {"U32Mid", "uint32", "2147483648", V::UInt(2147483648u)},
      {"S32", "sint32", "-5", V::Int(-5)},
      {"U64", "uint64", "18446744073709551615", V::String("18446744073709551615")},
      {"U64Text", "uint64", "\"123\"", V::String("123")},
      {"S64", "sint64", "-9000000000", V::String("-9000000000")},
      {"R32", "real32", "0.1", V::Double(static_cast<double>(0.1f))},
      {"R64", "real64", "0.1", V::Double(0.1)},
      {"R64Whole", "real64", "3", V::Double(3)},
      {"Bool", "boolean", "true", V::Bool(true)},
      {"Time", "datetime", "\"20240102030405.123456+060\"", V::String("20240102030405.123456+060")},
      {"Ref", "reference", R"("\\\\HV01\\root\\virtualization\\v2:Msvm_ComputerSystem.Name=\"X\"")",
       V::String(R"(\\HV01\root\virtualization\v2:Msvm_ComputerSystem.Name="X")")},
      {"Str", "string", "\"text\"", V::String("text")},
      {"Null", "uint32", "null", V::Null()},
      {"U16s", "uint16[]", R"(["1", "65535"])", V::Strings({"1", "65535"})},
      {"U32s", "uint32[]", R"(["4294967295"])", V::Strings({"4294967295"})},
      {"S16s", "sint16[]", R"(["-2"])", V::Strings({"-2"})},
      {"U8s", "uint8[]", R"(["255"])", V::Strings({"255"})},
      {"S64s", "sint64[]", R"(["-1"])", V::Strings({"-1"})},
      {"R64s", "real64[]", R"(["0.5"])", V::Strings({"0.5"})},
      {"Bools", "boolean[]", R"(["true", "false"])", V::Strings({"true", "false"})},
      {"Strs", "string[]", R"(["a", "b"])", V::Strings({"a", "b"})},
      {"Empty", "string[]", "[]", V::Strings({})},
      // Types from the values, where neither the fixture nor the schema table gives one.
      {"AnyInt", "", "7", V::Int(7)},
      {"AnyBig", "", "5000000000", V::String("5000000000")},
      {"AnyReal", "", "1.5", V::Double(1.5)},
      {"AnyBool", "", "false", V::Bool(false)},
      {"AnyText", "", "\"x\"", V::String("x")},
      {"AnyList", "", R"(["x"])", V::Strings({"x"})},
      // A value its type cannot hold keeps the type of its own JSON value.
      {"Mismatch", "uint16", "\"abc\"", V::String("abc")},
      {"TooBig", "uint8", "300", V::Int(300)},
  };
}

// A fixture with one class, root\probe:Probe, holding one instance with every case.
inline std::string CimTypeFixture() {
  const std::vector<CimTypeCase> cases = CimTypeCases();
  std::ostringstream out;
  out << R"({"hostName": "HV01", "wmi": {"root\\probe": {"Probe": {"properties": [)";
  for (std::size_t i = 0; i < cases.size(); ++i) out << (i ? ", " : "") << '"' << cases[i].property << '"';
  out << R"(], "cimTypes": {)";
  bool first = true;
  for (const CimTypeCase& c : cases) {
    if (c.cim_type.empty()) continue;
    out << (first ? "" : ", ") << '"' << c.property << R"(": ")" << c.cim_type << '"';
    first = false;
  }
  out << R"(}, "instances": [{)";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    out << (i ? ", " : "") << '"' << cases[i].property << "\": " << cases[i].json;
  }
  out << "}]}}}}";
  return out.str();
}

inline std::string Describe(const wmi::Value& v) {
  using K = wmi::Value::Kind;
  std::ostringstream out;
  switch (v.kind) {
    case K::kNull: return "null";
    case K::kBool: return v.boolean ? "bool true" : "bool false";
    case K::kInt: out << "int " << v.integer; break;
    case K::kUInt: out << "uint " << v.unsigned_integer; break;
    case K::kDouble: out.precision(17); out << "double " << v.real; break;
    case K::kString: out << "string \"" << v.text << '"'; break;
    case K::kStringArray:
      out << "strings [";
      for (std::size_t i = 0; i < v.texts.size(); ++i) out << (i ? ", \"" : "\"") << v.texts[i] << '"';
      out << ']';
      break;
  }
  return out.str();
}

}  // namespace hv::sim::testing
