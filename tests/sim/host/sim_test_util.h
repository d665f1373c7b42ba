// Helpers shared by the simulator's tests.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host.h"
#include "sim/text.h"
#include "lib/wmi/client.h"

namespace hv::sim::testing {

inline std::string FixturePath(std::string_view name) { return std::string(HV_SOURCE_DIR) + "/tests/fixtures/" + std::string(name); }

inline std::shared_ptr<const Host> LoadFixture(std::string_view name) {
  auto host = Host::LoadFile(FixturePath(name));
  if (!host.ok()) {
    ADD_FAILURE() << host.error().Text();
    return nullptr;
  }
  return host.value();
}

// The property of a row by name, without regard to case; nullptr when absent.
inline const wmi::Value* Prop(const wmi::Row& row, std::string_view name) {
  return row.Find(name);
}

// An integer property, whichever form its CIM type arrives in (signed, unsigned, or decimal
// text for the 64-bit types); a failure and 0 when it is none of them.
inline std::int64_t Integer(const wmi::Row& row, std::string_view name) {
  const wmi::Value* v = Prop(row, name);
  if (v != nullptr && v->kind == wmi::Value::Kind::kInt) return v->integer;
  if (v != nullptr && v->kind == wmi::Value::Kind::kUInt) return static_cast<std::int64_t>(v->unsigned_integer);
  if (v != nullptr && v->kind == wmi::Value::Kind::kString) return std::stoll(v->text);
  ADD_FAILURE() << name << " is not an integer";
  return 0;
}

inline std::string Text(const wmi::Row& row, std::string_view name) {
  const wmi::Value* v = Prop(row, name);
  return v && v->kind == wmi::Value::Kind::kString ? v->text : std::string();
}

inline std::vector<std::string> Texts(const wmi::Row& row, std::string_view name) {
  const wmi::Value* v = Prop(row, name);
  return v && v->kind == wmi::Value::Kind::kStringArray ? v->texts : std::vector<std::string>();
}

inline std::vector<std::string> Split(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(sep, start);
    out.emplace_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

inline std::string Replace(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(from, start);
    if (pos == std::string::npos) break;
    out.append(text, start, pos - start).append(to);
    start = pos + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

// The same query with its condition wrapped in NOT NOT ( ... ): the same rows by WQL's logic,
// but a condition the row index cannot narrow, so every row of the class is evaluated.
inline std::string WithoutIndex(const std::string& wql) {
  const std::string folded = ToLowerAscii(wql);
  const auto where = folded.find(" where ");
  if (where == std::string::npos) return wql;
  return wql.substr(0, where) + " WHERE NOT NOT (" + wql.substr(where + 7) + ")";
}

// Rows as comparable text: every property's name, kind and value, row by row.
inline std::string RowsText(const std::vector<wmi::Row>& rows) {
  std::string out;
  for (const auto& row : rows) {
    const std::vector<std::string>& names = row.columns()->names();
    for (std::uint32_t i = 0; i < names.size(); ++i) {
      const wmi::Value& v = row.At(i);
      out += names[i] + "=" + std::to_string(static_cast<int>(v.kind)) + ":" + v.text + std::to_string(v.integer) +
             std::to_string(v.unsigned_integer) + std::to_string(v.real) + std::to_string(v.boolean);
      for (const auto& t : v.texts) out += "|" + t;
      out += ";";
    }
    out += "\n";
  }
  return out;
}

}  // namespace hv::sim::testing
