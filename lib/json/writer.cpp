/*
 * Builds JSON text in one growing string while a stack of open containers tracks where the next
 * value belongs. Value methods start with BeforeValue, which checks the position and writes the
 * comma between array elements; Key writes the one between object members. Scalars then update the
 * shared flags through HV_JSON_SCALAR_DONE, and the End methods do the same after popping their
 * frame. Misuse or an unsupported value is kept as the first error while text is still appended,
 * so callers can check once, in Finish, which also resets the state.
 */
#include "lib/json/writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace hv::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start one.
std::size_t ValidSequence(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  const std::size_t left = s.size() - i;
  const auto cont = [](unsigned char x, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return x >= lo && x <= hi;
  };
  // Lead bytes start at C2 because C0 and C1 could only begin overlong forms. The length test
  // comes first so that b(1) stays inside s.
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(b(1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return 0;
    // After E0, a second byte below A0 would be an overlong form of a shorter sequence.
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    return cont(b(1), lo, hi) && cont(b(2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return 0;
    // F0 needs at least 90 to rule out overlong forms, and F4 at most 8F to stay within U+10FFFF.
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return cont(b(1), lo, hi) && cont(b(2)) && cont(b(3)) ? 4 : 0;
  }
  return 0;
}

// Shortest round-trip digits come from the scientific form ("d.ddde±XX"); the plain form
// is laid out from them, so large values end in zeros rather than in the exact binary
// expansion ("123456789012345680000", not "...683968").
template <class F>
bool AppendFloatBits(std::string& out, F value, F low, F high) {
  if (!std::isfinite(value)) return false;
  const F abs = std::fabs(value);
  // Zero is below low but must take the plain path, or it would come out as "0e+00".
  const bool exponent = abs != 0 && (abs < low || abs >= high);
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (res.ec != std::errc()) return false;
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  if (exponent) {
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      // "1e-07" -> "1e-7"
      buf[n - 2] = buf[n - 1];
      --n;
    }
    out.append(buf, n);
    return true;
  }
  const std::string_view text(buf, n);
  const std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  int exp = 0;
  // from_chars rejects a leading '+', so that sign is skipped; a '-' is left for it to parse.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + n, exp);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exp >= 0) {
    // 1234.5 arrives as "1.2345e+03": digits "12345" and int_len 4 give "1234.5". For 1e20 the
    // single digit is padded with 20 zeros.
    const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      out.append(digits);
      out.append(int_len - digits.size(), '0');
    } else {
      out.append(digits, 0, int_len);
      out.push_back('.');
      out.append(digits, int_len);
    }
  } else {
    out.append("0.");
    // 0.00012 arrives as "1.2e-04": exp -4 puts three zeros between the point and the digits "12".
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(digits);
  }
  return true;
}

std::string FloatName(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t start = 0;  // start of the run of bytes copied as they are
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      // Flush the pending run before the escape, or the bytes ahead of it would be lost.
      out.append(s.substr(start, i - start));
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    const std::size_t n = ValidSequence(s, i);
    if (n == 0) {
      out.append(s.substr(start, i - start));
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 / E2 80 A9
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.append(s.substr(start, i - start));
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out.push_back('"');
}

bool AppendFloat(std::string& out, double value) { return AppendFloatBits<double>(out, value, 1e-6, 1e21); }

// Digits are found in float precision: 0.1f gives "0.1", while widening it to double first would
// give "0.10000000149011612".
bool AppendFloat32(std::string& out, float value) {
  return AppendFloatBits<float>(out, value, 1e-6f, 1e21f);
}

void Writer::Fail(std::string text) {
  if (error_.ok()) error_ = Error(std::move(text));
}

void Writer::BeforeValue() {
  if (stack_.empty()) {
    if (top_done_) Fail("json: more than one top-level value");
    return;
  }
  if (stack_.back() == Frame::kObject) {
    if (!key_pending_) Fail("json: object member value without a key");
    // Cleared here, before BeginObject or BeginArray pushes its frame, so the key's state does not
    // leak into the nested container.
    key_pending_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  stack_.push_back(Frame::kObject);
  // The new container has no members yet; its End method sets the flag again, as the container
  // then counts as a value in its parent.
  need_comma_ = false;
}

void Writer::EndObject() {
  if (stack_.empty() || stack_.back() != Frame::kObject || key_pending_) {
    Fail("json: EndObject does not close an object");
    // With no frame there is nothing to pop. On a mismatch the top frame is still popped, so later
    // End calls keep unwinding the stack.
    if (stack_.empty()) return;
  }
  key_pending_ = false;
  out_.push_back('}');
  stack_.pop_back();
  need_comma_ = true;
  if (stack_.empty()) top_done_ = true;
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  stack_.push_back(Frame::kArray);
  need_comma_ = false;
}

void Writer::EndArray() {
  if (stack_.empty() || stack_.back() != Frame::kArray) {
    Fail("json: EndArray does not close an array");
    if (stack_.empty()) return;
  }
  out_.push_back(']');
  stack_.pop_back();
  need_comma_ = true;
  if (stack_.empty()) top_done_ = true;
}

void Writer::Key(std::string_view key) {
  if (stack_.empty() || stack_.back() != Frame::kObject || key_pending_) {
    Fail("json: key outside an object or after another key");
  }
  if (need_comma_) out_.push_back(',');
  AppendString(out_, key);
  out_.push_back(':');
  key_pending_ = true;
  need_comma_ = true;
}

// Needed after a scalar for the next array element's comma, and to mark the document complete when
// the scalar is itself the top-level value.
#define HV_JSON_SCALAR_DONE() \
  do {                        \
    need_comma_ = true;       \
    if (stack_.empty()) top_done_ = true; \
  } while (0)

void Writer::String(std::string_view value) {
  BeforeValue();
  AppendString(out_, value);
  HV_JSON_SCALAR_DONE();
}

void Writer::Int(std::int64_t value) {
  BeforeValue();
  // The longest 64-bit integer text is 20 characters, sign included, so the conversion cannot run
  // out of room.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  HV_JSON_SCALAR_DONE();
}

void Writer::Uint(std::uint64_t value) {
  BeforeValue();
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  HV_JSON_SCALAR_DONE();
}

void Writer::Float(double value) {
  BeforeValue();
  if (!AppendFloat(out_, value)) {
    Fail("json: unsupported value: " + FloatName(value));
    // Stands in for the number so that the key or comma already written is followed by a value;
    // Finish still returns the error.
    out_.append("null");
  }
  HV_JSON_SCALAR_DONE();
}

void Writer::Float32(float value) {
  BeforeValue();
  if (!AppendFloat32(out_, value)) {
    Fail("json: unsupported value: " + FloatName(value));
    out_.append("null");
  }
  HV_JSON_SCALAR_DONE();
}

void Writer::Bool(bool value) {
  BeforeValue();
  out_.append(value ? "true" : "false");
  HV_JSON_SCALAR_DONE();
}

void Writer::Null() {
  BeforeValue();
  out_.append("null");
  HV_JSON_SCALAR_DONE();
}

void Writer::Time(const hv::Time& value) {
  BeforeValue();
  const std::int64_t year = value.ToCivil().year;
  if (year < 0 || year > 9999) Fail("Time.MarshalJSON: year outside of range [0,9999]");
  out_.push_back('"');
  value.AppendRFC3339Nano(out_);
  out_.push_back('"');
  HV_JSON_SCALAR_DONE();
}

void Writer::RawValue(std::string_view json) {
  BeforeValue();
  out_.append(json);
  HV_JSON_SCALAR_DONE();
}

void Writer::StringArray(std::span<const std::string> values) {
  BeginArray();
  for (const auto& v : values) String(v);
  EndArray();
}

#undef HV_JSON_SCALAR_DONE

Result<std::string> Writer::Finish() {
  // Copied before Reset clears it. A recorded error takes precedence over the two completeness
  // checks.
  Error err = error_;
  if (err.ok() && !stack_.empty()) err = Error("json: unclosed object or array");
  if (err.ok() && !top_done_) err = Error("json: nothing written");
  std::string text = std::move(out_);
  // Runs before the error return, so the writer is reusable after a failure as well.
  Reset();
  HV_RETURN_IF_ERROR(err);
  return text;
}

void Writer::Reset() {
  out_.clear();
  stack_.clear();
  need_comma_ = false;
  key_pending_ = false;
  top_done_ = false;
  error_ = Error();
}

}  // namespace hv::json
