// Table-driven description of the row records: each record lists its fields once (name and
// member), and that list drives both the row-to-record mapping and the %v/%+v formatting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/util/format.h"
#include "src/entities/cim_time.h"
#include "lib/wmi/client.h"

namespace hv::entities {

// Stores a WMI value into a field of the given type. A null value is never passed in.
// Returns an empty text on success, else why the value does not fit.
std::string ConvertValue(const wmi::Value& v, std::string& out);
std::string ConvertValue(const wmi::Value& v, bool& out);
std::string ConvertValue(const wmi::Value& v, std::uint16_t& out);
std::string ConvertValue(const wmi::Value& v, std::uint64_t& out);
std::string ConvertValue(const wmi::Value& v, std::int32_t& out);
std::string ConvertValue(const wmi::Value& v, std::int64_t& out);
std::string ConvertValue(const wmi::Value& v, std::vector<std::string>& out);
std::string ConvertValue(const wmi::Value& v, CimTime& out);

template <class R>
struct FieldSpec {
  std::string_view name;
  std::string (*assign)(R& record, const wmi::Value& value);
  void (*format)(FormatSink& sink, std::string_view name, const R& record);
};

template <auto Member>
constexpr FieldSpec<typename json::MemberOf<decltype(Member)>::Record> MakeField(std::string_view name) {
  using R = typename json::MemberOf<decltype(Member)>::Record;
  return FieldSpec<R>{
      name,
      [](R& record, const wmi::Value& value) { return ConvertValue(value, record.*Member); },
      [](FormatSink& sink, std::string_view field, const R& record) { sink.Field(field, record.*Member); },
  };
}

// Specialised for every row record: `kName` (the record's qualified name) and `kFields`.
template <class R>
struct Schema {};

template <class R>
concept RowRecord = requires {
  Schema<R>::kName;
  Schema<R>::kFields;
};

template <RowRecord R>
void FormatValue(FormatSink& sink, const R& record) {
  sink.BeginStruct();
  for (const auto& field : Schema<R>::kFields) field.format(sink, field.name, record);
  sink.EndStruct();
}

}  // namespace hv::entities

// Declares the schema of a record: HV_ROW_SCHEMA(MsvmLogicalDisk, HV_FIELD(BlockSize), ...).
#define HV_FIELD(f) ::hv::entities::MakeField<&Record::f>(#f)
#define HV_ROW_SCHEMA(R, ...)                                                \
  template <>                                                                \
  struct Schema<R> {                                                         \
    using Record = R;                                                        \
    static constexpr std::string_view kName = "entities." #R;                \
    static constexpr FieldSpec<R> kFields[] = {__VA_ARGS__};                 \
  }
