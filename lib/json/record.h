// One declarative description per record, from which both its JSON and its %v / %+v text
// are written. A record is described by a function found by argument-dependent lookup,
// declared next to the record:
//
//   constexpr auto DescribeRecord(hv::json::RecordTag<Relation>) {
//     using hv::json::Field;
//     return std::tuple{
//         Field<&Relation::Name>{"Name", "name", hv::json::kOmitEmpty},
//         Field<&Relation::RelatedTo>{"RelatedTo", "relatedTo", hv::json::kOmitEmpty},
//     };
//   }
//
// Each field gives:
//   - `name`: the field's name in the %+v text ("{Name:HV01 RelatedTo:[...]}");
//   - `key`: its JSON key; an empty key leaves the field out of the JSON (it is still in
//     the text forms);
//   - `flags`: kOmitEmpty leaves the member out of the JSON when the value is empty (empty
//     text, 0, false, an empty list or map, an absent optional; a nested record or a time
//     is never empty); kEmptyAsNull writes an empty list or map as null instead of [] / {};
//   - `write` (optional): a custom JSON value writer for this field;
//   - `empty` (optional): a custom emptiness test for kOmitEmpty;
//   - `format` (optional): a custom %v / %+v writer for this field's value.
//
// The description is evaluated when compiling, so a field's optional parts replace the
// defaults there: a field with its own `format` (or `write`) never instantiates the default
// one, and may hold a type that has no %v form (or JSON writer) of its own.
//
// Values are written by their type: text, bool, signed and unsigned integers, float and
// double, hv::Time, std::vector<T> (a JSON array), std::map<std::string, T> (a JSON object,
// keys in order), std::optional<T> (null when absent; "<nil>" in the text forms), a nested
// described record, or any type with its own WriteJSON / FormatValue.
//
// Fields are written in the order they are listed. A record may declare its own WriteJSON
// or FormatValue instead; a non-template overload always wins over the ones here.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json/writer.h"
#include "lib/util/format.h"
#include "lib/util/time.h"

namespace hv::json {

// The tag a record's DescribeRecord is looked up by.
template <class R>
struct RecordTag {};

enum FieldFlags : unsigned {
  kNoFlags = 0,
  kOmitEmpty = 1u << 0,    // left out of the JSON when empty
  kEmptyAsNull = 1u << 1,  // an empty list or map is written as null
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// An optional function of a field. Whether one was given is kept beside it, so the choice
// is made at compile time without comparing a function's address with null (which some
// compilers do not treat as a constant, for instance under the undefined-behaviour sanitizer).
template <class Fn>
struct FieldHook {
  Fn* fn = nullptr;
  bool given = false;

  constexpr FieldHook() = default;
  constexpr FieldHook(std::nullptr_t) {}  // NOLINT: implicit, as a null pointer would be
  constexpr FieldHook(Fn* f) : fn(f), given(true) {}  // NOLINT: implicit by design

  template <class... Args>
  decltype(auto) operator()(Args&&... args) const {
    return fn(std::forward<Args>(args)...);
  }
};

template <auto Member>
struct Field {
  using Record = typename MemberOf<decltype(Member)>::Record;
  using Type = typename MemberOf<decltype(Member)>::Type;

  std::string_view name{};
  std::string_view key{};  // empty: not in the JSON
  unsigned flags = kNoFlags;
  FieldHook<void(Writer& w, const Type& value)> write{};
  FieldHook<bool(const Type& value)> empty{};
  FieldHook<void(FormatSink& sink, const Type& value)> format{};

  static const Type& Of(const Record& record) { return record.*Member; }
  static Type& Of(Record& record) { return record.*Member; }
};

template <class R>
concept DescribedRecord = requires { DescribeRecord(RecordTag<R>{}); };

// R's description as a constant: which of a field's optional parts (write, empty, format)
// it gives is known when compiling, so a field with its own writer never instantiates the
// default one (a type without a %v form may carry a custom format, and so on).
template <DescribedRecord R>
inline constexpr auto kDescription = DescribeRecord(RecordTag<R>{});

// Calls fn(field) for every field of R's description, in order.
template <DescribedRecord R, class F>
void ForEachField(F&& fn) {
  std::apply([&](const auto&... field) { (fn(field), ...); }, kDescription<R>);
}

// Calls fn(std::integral_constant<std::size_t, I>{}) for every field index I of R's
// description, in order: std::get<I>(kDescription<R>) is then a constant expression.
template <DescribedRecord R, class F>
void ForEachFieldIndex(F&& fn) {
  constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(kDescription<R>)>>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (fn(std::integral_constant<std::size_t, I>{}), ...);
  }(std::make_index_sequence<kCount>{});
}

template <class T>
concept HasWriteJSON = requires(Writer& w, const T& v) { WriteJSON(w, v); };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};

// Go's notion of an empty value for omitempty.
template <class T>
bool IsEmptyValue(const T& value) {
  if constexpr (std::same_as<T, bool>) {
    return !value;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return value == 0;
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, std::string_view>) {
    return value.empty();
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return value.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else {
    return false;  // records, times and other structures are never empty
  }
}

template <class T>
void WriteValue(Writer& w, const T& value, unsigned flags = kNoFlags);

template <DescribedRecord R>
void WriteJSON(Writer& w, const R& record);

template <class T>
void WriteValue(Writer& w, const T& value, unsigned flags) {
  if constexpr (std::same_as<T, bool>) {
    w.Bool(value);
  } else if constexpr (std::same_as<T, double>) {
    w.Float(value);
  } else if constexpr (std::same_as<T, float>) {
    w.Float32(value);
  } else if constexpr (std::signed_integral<T>) {
    w.Int(value);
  } else if constexpr (std::unsigned_integral<T>) {
    w.Uint(value);
  } else if constexpr (std::convertible_to<const T&, std::string_view>) {
    w.String(value);
  } else if constexpr (std::same_as<T, hv::Time>) {
    w.Time(value);
  } else if constexpr (IsOptional<T>::value) {
    if (value.has_value()) {
      WriteValue(w, *value);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<T>::value) {
    if ((flags & kEmptyAsNull) != 0 && value.empty()) return w.Null();
    w.BeginArray();
    for (const auto& item : value) WriteValue(w, item);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    if ((flags & kEmptyAsNull) != 0 && value.empty()) return w.Null();
    w.BeginObject();
    for (const auto& [key, item] : value) {
      w.Key(key);
      WriteValue(w, item);
    }
    w.EndObject();
  } else {
    static_assert(HasWriteJSON<T>, "no JSON writer for this field type: describe it or give it a WriteJSON");
    WriteJSON(w, value);
  }
}

template <DescribedRecord R>
void WriteJSON(Writer& w, const R& record) {
  w.BeginObject();
  ForEachFieldIndex<R>([&](auto index) {
    constexpr const auto& field = std::get<index()>(kDescription<R>);
    if constexpr (!field.key.empty()) {
      const auto& value = field.Of(record);
      if constexpr ((field.flags & kOmitEmpty) != 0) {
        if constexpr (field.empty.given) {
          if (field.empty(value)) return;
        } else {
          if (IsEmptyValue(value)) return;
        }
      }
      w.Key(field.key);
      if constexpr (field.write.given) {
        field.write(w, value);
      } else {
        WriteValue(w, value, field.flags);
      }
    }
  });
  w.EndObject();
}

}  // namespace hv::json

namespace hv {

// %v / %+v of a described record: "{v1 v2 ...}" / "{Name1:v1 Name2:v2 ...}".
template <json::DescribedRecord R>
void FormatValue(FormatSink& sink, const R& record) {
  sink.BeginStruct();
  json::ForEachFieldIndex<R>([&](auto index) {
    constexpr const auto& field = std::get<index()>(json::kDescription<R>);
    const auto& value = field.Of(record);
    using Type = std::remove_cvref_t<decltype(value)>;
    if constexpr (field.format.given) {
      sink.FieldWith(field.name, [&](FormatSink& inner) { field.format(inner, value); });
    } else if constexpr (json::IsOptional<Type>::value) {
      if (value.has_value()) {
        sink.Field(field.name, *value);
      } else {
        sink.Field(field.name, nullptr);
      }
    } else {
      sink.Field(field.name, value);
    }
  });
  sink.EndStruct();
}

}  // namespace hv
