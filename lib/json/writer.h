// The JSON writer for every record the plugin sends to the agent. The output is the
// compact form the agent's decoder expects byte for byte:
//   - no white space; fields in the order the caller writes them;
//   - strings escaped for HTML-safe transport: '"' and '\\' with a back-slash, \n \r \t
//     as such, other control characters as \u00XX, '<' '>' '&' as \u003c \u003e \u0026,
//     U+2028 / U+2029 as \u2028 / \u2029, every byte of an invalid UTF-8 sequence as \ufffd;
//   - floats as the shortest decimal that reads back to the same value, in plain form,
//     or in exponent form ("1e-7", "1.5e+21") when the magnitude is below 1e-6 or at least
//     1e21; NaN and infinities are an error ("json: unsupported value: NaN");
//   - times as RFC 3339 strings with up to nine fractional digits.
// Misuse (a value where a key is due, an unbalanced End*) and unsupported values are
// recorded as the writer's first error; writing goes on, but Finish() reports the error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/time.h"

namespace hv::json {

class Writer {
 public:
  Writer() = default;

  // --- Structure --------------------------------------------------------------------
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The key of the next object member.
  void Key(std::string_view key);

  // --- Values (an array element, a member value after Key, or the top-level value) ---
  void String(std::string_view value);
  void Int(std::int64_t value);
  void Uint(std::uint64_t value);
  void Float(double value);    // a 64-bit float
  void Float32(float value);   // a 32-bit float: shortest text for float precision
  void Bool(bool value);
  void Null();
  void Time(const hv::Time& value);
  // An already encoded JSON value, written as it stands (the caller vouches for it).
  void RawValue(std::string_view json);
  // An array of strings; nothing special for an empty list (writes []).
  void StringArray(std::span<const std::string> values);

  // --- Members: Key + value ---------------------------------------------------------
  void StringField(std::string_view key, std::string_view value) { Key(key); String(value); }
  void IntField(std::string_view key, std::int64_t value) { Key(key); Int(value); }
  void UintField(std::string_view key, std::uint64_t value) { Key(key); Uint(value); }
  void FloatField(std::string_view key, double value) { Key(key); Float(value); }
  void Float32Field(std::string_view key, float value) { Key(key); Float32(value); }
  void BoolField(std::string_view key, bool value) { Key(key); Bool(value); }
  void NullField(std::string_view key) { Key(key); Null(); }
  void TimeField(std::string_view key, const hv::Time& value) { Key(key); Time(value); }
  void StringArrayField(std::string_view key, std::span<const std::string> values) {
    Key(key);
    StringArray(values);
  }

  // --- Members left out when empty (empty text, 0, false, empty list) ----------------
  // A time is never "empty": write it with TimeField.
  void StringFieldOmitEmpty(std::string_view key, std::string_view value) {
    if (!value.empty()) StringField(key, value);
  }
  void IntFieldOmitEmpty(std::string_view key, std::int64_t value) {
    if (value != 0) IntField(key, value);
  }
  void UintFieldOmitEmpty(std::string_view key, std::uint64_t value) {
    if (value != 0) UintField(key, value);
  }
  void FloatFieldOmitEmpty(std::string_view key, double value) {
    if (value != 0) FloatField(key, value);
  }
  void Float32FieldOmitEmpty(std::string_view key, float value) {
    if (value != 0) Float32Field(key, value);
  }
  void BoolFieldOmitEmpty(std::string_view key, bool value) {
    if (value) BoolField(key, value);
  }
  void StringArrayFieldOmitEmpty(std::string_view key, std::span<const std::string> values) {
    if (!values.empty()) StringArrayField(key, values);
  }

  // --- Result -----------------------------------------------------------------------
  // The text written so far.
  const std::string& str() const { return out_; }
  // The first error met (misuse or unsupported value); empty when none.
  const Error& error() const { return error_; }
  // The finished text, or the first error; also an error when containers are still open
  // or nothing was written. Leaves the writer empty and ready for reuse.
  Result<std::string> Finish();
  // Empties the writer (keeps the buffer's capacity).
  void Reset();

 private:
  enum class Frame : std::uint8_t { kObject, kArray };
  void BeforeValue();
  void Fail(std::string text);

  std::string out_;
  std::vector<Frame> stack_;
  bool need_comma_ = false;  // a value or member was written in the open container
  bool key_pending_ = false; // Key written, its value is due
  bool top_done_ = false;    // the top-level value is complete
  Error error_;
};

// Appends value as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view value);
// Appends the float text (the rules above); false for NaN and infinities (nothing appended).
bool AppendFloat(std::string& out, double value);
bool AppendFloat32(std::string& out, float value);

}  // namespace hv::json
