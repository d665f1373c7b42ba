/*
 * Turns IP address text into sixteen bytes and back, and supplies the text forms of times for the
 * record descriptions. Parsing tries dotted IPv4 first and stores it behind the ::ffff prefix, so
 * a single byte layout serves both families; other text goes to the IPv6 parser, which calls the
 * IPv4 one for an embedded dotted tail. The printed text and the JSON of an address both go
 * through String, so they can't drift apart.
 */
#include "model/virtualization/inventory/inventory.h"

#include <charconv>
#include <cstdio>

namespace hv::model::inventory {

// --- IP addresses -------------------------------------------------------------------

namespace {

// Four decimal parts 0..255 without leading zeros.
bool ParseIPv4(std::string_view text, std::uint8_t* out) {
  // Bytes are stored part by part, so a failure can leave out partly written; callers must ignore
  // it on false.
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    // Counts up to four digits so that a fourth is seen and rejected; "0" passes while "01" does
    // not.
    std::size_t digits = 0;
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || (digits > 1 && text[0] == '0')) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (value > 255) return false;
    out[part] = static_cast<std::uint8_t>(value);
    text.remove_prefix(digits);
  }
  return text.empty();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseIPv6(std::string_view text, std::array<std::uint8_t, 16>& out) {
  out.fill(0);
  int ellipsis = -1;  // byte position of "::"
  std::size_t i = 0;  // bytes written
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    ellipsis = 0;
    text.remove_prefix(2);
    if (text.empty()) return true;
  }
  while (i < 16) {
    // A hexadecimal group of one to four digits.
    std::size_t n = 0;
    // Reads at most five digits, enough to detect an overlong group without overflowing value.
    unsigned value = 0;
    while (n < text.size() && n < 5 && HexDigit(text[n]) >= 0) value = value * 16 + static_cast<unsigned>(HexDigit(text[n++]));
    if (n == 0 || n > 4) return false;
    // Nothing has been consumed yet, so ParseIPv4 rereads the digits just scanned as hexadecimal,
    // this time as decimal.
    if (n < text.size() && text[n] == '.') {
      // The IPv4 part must end the text and fit in the last four bytes.
      if (i + 4 > 16 || (ellipsis < 0 && i != 12)) return false;
      if (!ParseIPv4(text, &out[i])) return false;
      i += 4;
      text = {};
      break;
    }
    out[i] = static_cast<std::uint8_t>(value >> 8);
    out[i + 1] = static_cast<std::uint8_t>(value);
    i += 2;
    text.remove_prefix(n);
    if (text.empty()) break;
    if (text[0] != ':' || text.size() == 1) return false;
    text.remove_prefix(1);
    if (text[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = static_cast<int>(i);
      text.remove_prefix(1);
      if (text.empty()) break;
    }
  }
  if (!text.empty()) return false;
  if (i < 16) {
    if (ellipsis < 0) return false;
    // Moves the groups after "::" to the end and zeroes the gap. For "::1", i is 2 and move is 14,
    // so bytes 0 and 1 land in 14 and 15. Copying from the back keeps overlapping bytes from being
    // overwritten before they are read.
    const std::size_t move = 16 - i;
    for (int j = static_cast<int>(i) - 1; j >= ellipsis; --j) out[static_cast<std::size_t>(j) + move] = out[static_cast<std::size_t>(j)];
    for (std::size_t j = static_cast<std::size_t>(ellipsis); j < static_cast<std::size_t>(ellipsis) + move; ++j) out[j] = 0;
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

}  // namespace

std::optional<IP> IP::Parse(std::string_view text) {
  IP ip;
  std::uint8_t v4[4];
  if (ParseIPv4(text, v4)) {
    ip.bytes[10] = 0xff;
    ip.bytes[11] = 0xff;
    for (int i = 0; i < 4; ++i) ip.bytes[12 + static_cast<std::size_t>(i)] = v4[i];
    return ip;
  }
  if (text.find(':') != std::string_view::npos && ParseIPv6(text, ip.bytes)) return ip;
  return std::nullopt;
}

bool IP::IsIPv4Mapped() const {
  for (int i = 0; i < 10; ++i) {
    if (bytes[static_cast<std::size_t>(i)] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

std::string IP::String() const {
  char buf[48];
  if (IsIPv4Mapped()) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[12], bytes[13], bytes[14], bytes[15]);
    return buf;
  }
  // RFC 5952: the longest run of two or more zero groups (the first of equals) becomes "::".
  int best = -1, best_len = 0;
  for (int g = 0; g < 8;) {
    if (bytes[static_cast<std::size_t>(2 * g)] == 0 && bytes[static_cast<std::size_t>(2 * g + 1)] == 0) {
      int end = g;
      while (end < 8 && bytes[static_cast<std::size_t>(2 * end)] == 0 && bytes[static_cast<std::size_t>(2 * end + 1)] == 0) ++end;
      // Strictly greater, so the first of two equally long runs wins.
      if (end - g > best_len) {
        best = g;
        best_len = end - g;
      }
      g = end;
    } else {
      ++g;
    }
  }
  if (best_len < 2) best = -1;
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == best) {
      out += "::";
      // The loop's own increment skips the last group of the run. With groups 2001, db8, five
      // zeros and 1, g goes from 2 to 6 and then 7, giving "2001:db8::1".
      g += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    std::snprintf(buf, sizeof buf, "%x",
                  static_cast<unsigned>(bytes[static_cast<std::size_t>(2 * g)]) << 8 | bytes[static_cast<std::size_t>(2 * g + 1)]);
    out += buf;
  }
  return out;
}

void FormatValue(FormatSink& sink, const IP& v) { sink.Raw(v.String()); }

void WriteJSON(json::Writer& w, const IP& v) { w.String(v.String()); }

void FormatTime(FormatSink& sink, const hv::Time& t) { sink.Raw(t.FormatRFC3339Nano()); }

void FormatOptionalTime(FormatSink& sink, const std::optional<hv::Time>& t) {
  if (t) {
    FormatTime(sink, *t);
  } else {
    sink.Raw("<nil>");
  }
}

}  // namespace hv::model::inventory
