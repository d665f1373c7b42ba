/*
 * Converts duration texts to nanoseconds and back. ParseDuration works on an unsigned magnitude
 * and applies the sign last, eating its view from the front as number, fraction and unit in turn,
 * while a second view keeps the full text for error messages. FormatDuration builds its text from
 * the right, with FmtFrac and FmtInt inserting at the front of the buffer.
 */
#include "lib/util/duration.h"

#include <cstdint>

namespace hv::util {
namespace {

// 2^63 is one more than the largest positive int64 but is the magnitude of the smallest negative
// one, so it must pass until the sign is applied.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

// The duration text inside double quotes; bytes outside printable ASCII as \xNN.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

Error Invalid(std::string_view orig) { return Error("time: invalid duration " + Quote(orig)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Consumes leading digits; false on overflow.
bool LeadingInt(std::string_view& s, std::uint64_t& x) {
  x = 0;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Tested before multiplying so that x * 10 + 9 cannot wrap in 64 bits; the second test catches
    // an excess from the last digit, as in 9223372036854775809.
    if (x > kMaxMagnitude / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kMaxMagnitude) return false;
  }
  s.remove_prefix(i);
  return true;
}

// Consumes leading digits of a fraction; stops gaining precision on overflow.
void LeadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  x = 0;
  scale = 1;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    // Further digits are still consumed, as the unit is expected right after them; x and scale
    // stop together, so x / scale remains the fraction.
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
}

// Returns 0 for an unknown unit, which ParseDuration must rule out before it divides by the
// result.
std::uint64_t UnitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60ull * 1000000000;
  if (u == "h") return 3600ull * 1000000000;
  return 0;
}

// Writes the fraction digits of v (prec digits) before position w, omitting trailing zeros.
std::uint64_t FmtFrac(std::string& buf, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    // Digits come off the low end, and none is kept until the first nonzero one: v = 1500 with
    // prec 3 puts ".5" in front of buf and returns 1.
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) buf.insert(0, "." + digits);
  return v;
}

void FmtInt(std::string& buf, std::uint64_t v) { buf.insert(0, std::to_string(v)); }

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const std::string_view orig = text;
  std::string_view s = text;
  std::uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return Invalid(orig);
  while (!s.empty()) {
    if (!(s[0] == '.' || IsDigit(s[0]))) return Invalid(orig);
    std::uint64_t v = 0;
    std::size_t before = s.size();
    if (!LeadingInt(s, v)) return Invalid(orig);
    bool pre = before != s.size();
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      std::size_t len = s.size();
      LeadingFraction(s, f, scale);
      post = len != s.size();
    }
    if (!pre && !post) return Invalid(orig);
    std::size_t i = 0;
    // A unit runs up to the next digit or dot, so "1h30m" splits after "h", while "1h 30m" fails
    // on the unknown unit "h ".
    for (; i < s.size(); ++i) {
      if (s[i] == '.' || IsDigit(s[i])) break;
    }
    if (i == 0) return Error("time: missing unit in duration " + Quote(orig));
    std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    std::uint64_t unit = UnitNanos(u);
    if (unit == 0) return Error("time: unknown unit " + Quote(u) + " in duration " + Quote(orig));
    if (v > kMaxMagnitude / unit) return Invalid(orig);
    v *= unit;
    if (f > 0) {
      // For "1.5h" f is 5 and scale 10, so 5 * (3.6e12 / 10) adds 1.8e12 to 3.6e12, giving 5400 s.
      // The cast drops what is below a nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMaxMagnitude) return Invalid(orig);
    }
    d += v;
    if (d > kMaxMagnitude) return Invalid(orig);
  }
  if (neg) {
    // -(2^63) is representable; everything else below it was rejected above.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - d));
  }
  if (d > kMaxMagnitude - 1) return Invalid(orig);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(d));
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t n = duration.count();
  std::uint64_t u = static_cast<std::uint64_t>(n);
  const bool neg = n < 0;
  // Negating the unsigned copy also works for the smallest int64, whose magnitude has no signed
  // form.
  if (neg) u = 0 - u;
  std::string buf;
  if (u < 1000000000ull) {
    int prec = 0;
    if (u == 0) return "0s";
    if (u < 1000ull) {
      prec = 0;
      buf = "ns";
    } else if (u < 1000000ull) {
      prec = 3;
      buf = "\xC2\xB5s";
    } else {
      prec = 6;
      buf = "ms";
    }
    u = FmtFrac(buf, u, prec);
    FmtInt(buf, u);
  } else {
    buf = "s";
    u = FmtFrac(buf, u, 9);
    // For 5400 s this writes "0s" and leaves 90 minutes, then come "30m" and "1h", giving
    // "1h30m0s".
    FmtInt(buf, u % 60);
    u /= 60;
    if (u > 0) {
      buf.insert(0, "m");
      FmtInt(buf, u % 60);
      u /= 60;
      if (u > 0) {
        buf.insert(0, "h");
        FmtInt(buf, u);
      }
    }
  }
  if (neg) buf.insert(0, "-");
  return buf;
}

std::chrono::nanoseconds DurationString::DurationDefault(std::chrono::nanoseconds fallback) const {
  auto parsed = Duration();
  return parsed.ok() ? parsed.value() : fallback;
}

void FormatValue(FormatSink& sink, const DurationString& value) { sink.Raw(value.text()); }

}  // namespace hv::util
