// How WMI rows become records: one record per row, in row order; each field takes the
// property of its name (case-insensitive). A null property leaves the field zero. A property
// the row lacks leaves the field zero, the record is still appended and the mapping ends
// with a field-mismatch error (kind kPropertyNotFound) after all rows. A value that does not
// convert ends the mapping at once with that error; records appended before stay.
#pragma once

#include <string>
#include <vector>

#include "lib/util/format.h"
#include "src/entities/record_schema.h"
#include "lib/wmi/client.h"

namespace hv::entities {

std::string FieldMismatchText(std::string_view record, std::string_view field, std::string_view reason);

template <RowRecord R>
Error MapRows(const std::vector<wmi::Row>& rows, std::vector<R>& out) {
  Error mismatch;
  for (const wmi::Row& row : rows) {
    R record{};
    for (const auto& field : Schema<R>::kFields) {
      const wmi::Value* value = row.Find(field.name);
      if (value == nullptr) {
        if (mismatch.ok()) {
          mismatch = wmi::MakeWmiError(wmi::FailureKind::kPropertyNotFound,
                                       FieldMismatchText(Schema<R>::kName, field.name, "no such struct field"));
        }
        continue;
      }
      if (value->kind == wmi::Value::Kind::kNull) continue;
      std::string why = field.assign(record, *value);
      if (!why.empty()) return Error(FieldMismatchText(Schema<R>::kName, field.name, why));
    }
    out.push_back(std::move(record));
  }
  return mismatch;
}

}  // namespace hv::entities
