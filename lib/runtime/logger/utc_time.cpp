/*
 * Converts between time points and UTC calendar fields with the chrono calendar types, and writes
 * those fields as text in two fixed layouts. Both writers split the moment with ToUtc; the parser
 * walks the file name layout piece by piece, checks the ranges and joins the fields with FromUtc.
 * FileTimeStamp and ParseFileTimeStamp must change together, since rotated logs are recognised by
 * reading their names back.
 */
#include "lib/runtime/logger/utc_time.h"

#include <cstdio>

namespace hv::logger {
namespace {

// Pads with zeros on the left, so 7 at width 3 gives "007"; a longer value is not cut. The buffer
// holds any long long at the small widths used here.
void AppendNumber(std::string& out, long long value, int width) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%0*lld", width, value);
  out.append(buf, static_cast<std::size_t>(n));
}

// Takes exactly count digits and moves pos only on success. Signs and blanks are refused, so a
// value is never negative.
bool ReadDigits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

UtcFields ToUtc(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down rather than towards zero keeps the time of day positive before 1970: one
  // microsecond before the epoch is 1969-12-31 23:59:59.999999.
  const auto us = floor<microseconds>(when);
  const auto day_start = floor<days>(us);
  const year_month_day ymd{day_start};
  const hh_mm_ss<microseconds> hms{us - day_start};
  UtcFields f;
  f.year = static_cast<int>(ymd.year());
  f.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  f.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  f.hour = static_cast<int>(hms.hours().count());
  f.minute = static_cast<int>(hms.minutes().count());
  f.second = static_cast<int>(hms.seconds().count());
  f.microsecond = static_cast<int>(hms.subseconds().count());
  return f;
}

// The month must be 1 to 12; ParseFileTimeStamp checks this before calling.
std::chrono::system_clock::time_point FromUtc(const UtcFields& f) {
  using namespace std::chrono;
  const sys_days d = year{f.year} / month{static_cast<unsigned>(f.month)} / day{static_cast<unsigned>(f.day)};
  return time_point_cast<system_clock::duration>(d + hours{f.hour} + minutes{f.minute} + seconds{f.second} +
                                                 microseconds{f.microsecond});
}

void AppendRecordTime(std::string& out, std::chrono::system_clock::time_point when) {
  const UtcFields f = ToUtc(when);
  AppendNumber(out, f.year, 4);
  out.push_back('/');
  AppendNumber(out, f.month, 2);
  out.push_back('/');
  AppendNumber(out, f.day, 2);
  out.push_back(' ');
  AppendNumber(out, f.hour, 2);
  out.push_back(':');
  AppendNumber(out, f.minute, 2);
  out.push_back(':');
  AppendNumber(out, f.second, 2);
  out.push_back('.');
  AppendNumber(out, f.microsecond, 6);
}

std::string FileTimeStamp(std::chrono::system_clock::time_point when) {
  const UtcFields f = ToUtc(when);
  std::string out;
  AppendNumber(out, f.year, 4);
  out.push_back('-');
  AppendNumber(out, f.month, 2);
  out.push_back('-');
  AppendNumber(out, f.day, 2);
  out.push_back('T');
  AppendNumber(out, f.hour, 2);
  out.push_back('-');
  AppendNumber(out, f.minute, 2);
  out.push_back('-');
  AppendNumber(out, f.second, 2);
  out.push_back('.');
  // Division drops the rest, so 123999 gives 123 and 999999 stays at three digits. A stamp read
  // back can thus be just under a millisecond early.
  AppendNumber(out, f.microsecond / 1000, 3);
  return out;
}

std::optional<std::chrono::system_clock::time_point> ParseFileTimeStamp(std::string_view text) {
  UtcFields f;
  int ms = 0;
  std::size_t pos = 0;
  // Each call moves pos on, so the order of the calls is the layout itself. The last test refuses
  // trailing text.
  if (!ReadDigits(text, pos, 4, f.year) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, f.month) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, f.day) || !Expect(text, pos, 'T') ||
      !ReadDigits(text, pos, 2, f.hour) || !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, f.minute) ||
      !Expect(text, pos, '-') || !ReadDigits(text, pos, 2, f.second) || !Expect(text, pos, '.') ||
      !ReadDigits(text, pos, 3, ms) || pos != text.size()) {
    return std::nullopt;
  }
  // Second 60 is let through as a leap second; FromUtc adds it up to the start of the next minute.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31 || f.hour > 23 || f.minute > 59 || f.second > 60) {
    return std::nullopt;
  }
  f.microsecond = ms * 1000;
  return FromUtc(f);
}

}  // namespace hv::logger
