// How WMI rows become records: one record per row, in row order; each field takes the
// property of its name (case-insensitive). A null property leaves the field zero. A property
// the row lacks leaves the field zero, the record is still appended and the mapping ends
// with a field-mismatch error (kind kPropertyNotFound) after all rows. A value that does not
// convert ends the mapping at once with that error; records appended before stay.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/format.h"
#include "lib/util/strings.h"
#include "src/entities/record_schema.h"
#include "lib/wmi/client.h"

namespace hv::entities {

std::string FieldMismatchText(std::string_view record, std::string_view field, std::string_view reason);

inline const wmi::Row& RowOf(const wmi::Row& row) { return row; }
inline const wmi::Row& RowOf(const wmi::Row* row) { return *row; }

// Maps rows (wmi::Row or pointers to rows, in order) to records. `selection`, when given,
// names the properties the query selected: rows that hold more (rows of a wider read) read
// as the query would have handed them over, every other property of the class null.
template <RowRecord R, class Rows>
Error MapRowsOf(const Rows& rows, std::vector<R>& out, const std::vector<std::string>* selection) {
  constexpr std::size_t kFieldCount = std::size(Schema<R>::kFields);
  constexpr std::int64_t kAbsent = -1, kUnselected = -2;
  // Where each field reads its value in rows of `table`: resolved once per column table and
  // selection. A thread keeps the last table resolved (and the table with it, so that its
  // address cannot come back as another table's) with a copy of its selection.
  struct Resolved {
    std::shared_ptr<const wmi::Columns> table;
    bool selected = false;
    std::vector<std::string> selection;
    std::int64_t at[kFieldCount];
    bool Matches(const wmi::Columns* t, const std::vector<std::string>* s) const {
      return table.get() == t && selected == (s != nullptr) && (s == nullptr || selection == *s);
    }
  };
  thread_local Resolved last;
  const wmi::Columns* table = nullptr;
  std::int64_t at[kFieldCount];
  bool resolved = false;
  Error mismatch;
  for (const auto& item : rows) {
    const wmi::Row& row = RowOf(item);
    if (!resolved || row.columns().get() != table) {
      table = row.columns().get();
      resolved = true;
      if (table != nullptr && last.Matches(table, selection)) {
        std::copy(std::begin(last.at), std::end(last.at), at);
      } else {
        for (std::size_t f = 0; f < kFieldCount; ++f) {
          const std::string_view name = Schema<R>::kFields[f].name;
          std::optional<std::uint32_t> position = table == nullptr ? std::nullopt : table->Find(name);
          at[f] = position ? static_cast<std::int64_t>(*position) : kAbsent;
          if (position && selection != nullptr && !selection->empty()) {
            bool selected = false;
            for (const std::string& s : *selection) selected = selected || util::EqualFoldAscii(s, name);
            if (!selected) at[f] = kUnselected;
          }
        }
        if (table != nullptr) {
          last.table = row.columns();
          last.selected = selection != nullptr;
          if (selection != nullptr) last.selection = *selection;
          else last.selection.clear();
          std::copy(std::begin(at), std::end(at), last.at);
        }
      }
    }
    R record{};
    for (std::size_t f = 0; f < kFieldCount; ++f) {
      const auto& field = Schema<R>::kFields[f];
      if (at[f] == kAbsent) {
        if (mismatch.ok()) {
          mismatch = wmi::MakeWmiError(wmi::FailureKind::kPropertyNotFound,
                                       FieldMismatchText(Schema<R>::kName, field.name, "no such struct field"));
        }
        continue;
      }
      if (at[f] == kUnselected) continue;
      const wmi::Value& value = row.At(static_cast<std::uint32_t>(at[f]));
      if (value.kind == wmi::Value::Kind::kNull) continue;
      std::string why = field.assign(record, value);
      if (!why.empty()) return Error(FieldMismatchText(Schema<R>::kName, field.name, why));
    }
    out.push_back(std::move(record));
  }
  return mismatch;
}

template <RowRecord R>
Error MapRows(const std::vector<wmi::Row>& rows, std::vector<R>& out,
              const std::vector<std::string>* selection = nullptr) {
  return MapRowsOf(rows, out, selection);
}
// The same over rows picked from a list, without copying them.
template <RowRecord R>
Error MapPickedRows(const std::vector<const wmi::Row*>& rows, std::vector<R>& out,
                    const std::vector<std::string>* selection = nullptr) {
  return MapRowsOf(rows, out, selection);
}

// The names of a record's fields, in order.
template <RowRecord R>
const std::vector<std::string_view>& FieldNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& field : Schema<R>::kFields) out.push_back(field.name);
    return out;
  }();
  return names;
}

}  // namespace hv::entities
