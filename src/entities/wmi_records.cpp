/*
 * Converts single WMI values into typed record fields for the row mapping, which calls the
 * ConvertValue overload that fits the member's type. An empty text means success; any other text
 * is the reason, which FieldMismatchText wraps with the record and field names. Strings, bools and
 * arrays need the exact kind, while the four integer overloads share one range-checked template
 * that also takes decimal text. A failed conversion leaves the field untouched.
 */
#include "src/entities/wmi_records.h"

#include <charconv>
#include <limits>

#include "src/entities/row_mapping.h"

namespace hv::entities {
namespace {

using Kind = wmi::Value::Kind;

// These names appear in the error texts; the final return covers a kind outside the enumerators.
std::string KindName(const wmi::Value& v) {
  switch (v.kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kInt: return "int64";
    case Kind::kUInt: return "uint64";
    case Kind::kDouble: return "float64";
    case Kind::kString: return "string";
    case Kind::kStringArray: return "string array";
  }
  return "unknown";
}

// Decimal text as WMI writes 64-bit integers: digits with an optional leading sign.
template <class T>
bool ParseDecimal(const std::string& text, T& out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars accepts no leading '+', so it is skipped here; empty text or a lone "+" then
  // fails.
  if (first != last && *first == '+') ++first;
  if (first == last) return false;
  auto [end, ec] = std::from_chars(first, last, out);
  // Both tests are needed: ec reports overflow or no digits, and end == last refuses trailing text
  // such as "12x".
  return ec == std::errc() && end == last;
}

// Any integer value (or decimal text) into the integer type T, range-checked.
template <class T>
std::string ConvertInteger(const wmi::Value& v, T& out) {
  auto why = [&v] { return "value " + KindName(v) + " out of range for the field"; };
  switch (v.kind) {
    case Kind::kInt:
      if constexpr (std::numeric_limits<T>::is_signed) {
        if (v.integer < std::numeric_limits<T>::min() || v.integer > std::numeric_limits<T>::max()) return why();
      } else {
        // The sign is tested before the cast, which would turn -1 into the largest 64-bit value.
        if (v.integer < 0 || static_cast<std::uint64_t>(v.integer) > std::numeric_limits<T>::max()) return why();
      }
      out = static_cast<T>(v.integer);
      return {};
    case Kind::kUInt:
      // The limit is widened to 64 bits so that both sides compare as unsigned, also when T is
      // signed.
      if (v.unsigned_integer > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return why();
      out = static_cast<T>(v.unsigned_integer);
      return {};
    case Kind::kString: {
      // Text is parsed at 64 bits and sent through this function again as an integer, so the range
      // check above applies to it too: "70000" for a uint16_t parses, then fails against 65535.
      if (std::numeric_limits<T>::is_signed) {
        std::int64_t parsed = 0;
        if (!ParseDecimal(v.text, parsed)) return "text \"" + v.text + "\" is not an integer";
        return ConvertInteger(wmi::Value::Int(parsed), out);
      }
      std::uint64_t parsed = 0;
      if (v.text.starts_with('-') || !ParseDecimal(v.text, parsed)) {
        return "text \"" + v.text + "\" is not an unsigned integer";
      }
      return ConvertInteger(wmi::Value::UInt(parsed), out);
    }
    default:
      // Doubles end here as well, even whole ones: nothing is rounded into an integer field.
      return "not an integer class (" + KindName(v) + ")";
  }
}

}  // namespace

// Numbers are not turned into text; only a string value fits.
std::string ConvertValue(const wmi::Value& v, std::string& out) {
  if (v.kind != Kind::kString) return "not a string (" + KindName(v) + ")";
  out = v.text;
  return {};
}

std::string ConvertValue(const wmi::Value& v, bool& out) {
  if (v.kind != Kind::kBool) return "not a bool (" + KindName(v) + ")";
  out = v.boolean;
  return {};
}

std::string ConvertValue(const wmi::Value& v, std::uint16_t& out) { return ConvertInteger(v, out); }
std::string ConvertValue(const wmi::Value& v, std::uint64_t& out) { return ConvertInteger(v, out); }
std::string ConvertValue(const wmi::Value& v, std::int32_t& out) { return ConvertInteger(v, out); }
std::string ConvertValue(const wmi::Value& v, std::int64_t& out) { return ConvertInteger(v, out); }

std::string ConvertValue(const wmi::Value& v, std::vector<std::string>& out) {
  if (v.kind != Kind::kStringArray) return "unsupported slice type (" + KindName(v) + ")";
  out = v.texts;
  return {};
}

// Date-times arrive as strings, so a malformed one fails with the parser's own message, which
// quotes the text.
std::string ConvertValue(const wmi::Value& v, CimTime& out) {
  if (v.kind != Kind::kString) return "not a CIM date-time (" + KindName(v) + ")";
  Result<CimTime> parsed = ParseCimDateTime(v.text);
  if (!parsed.ok()) return parsed.error().Text();
  out = *parsed;
  return {};
}

// For a property the row lacks, the mapping gets: wmi: cannot load field "BlockSize" into a
// "entities.MsvmLogicalDisk": no such struct field.
std::string FieldMismatchText(std::string_view record, std::string_view field, std::string_view reason) {
  std::string text = "wmi: cannot load field \"";
  text.append(field).append("\" into a \"").append(record).append("\": ").append(reason);
  return text;
}

}  // namespace hv::entities
