/*
 * Converts between the 25-character CIM text, a UTC instant with its offset, and calendar fields.
 * Parsing checks the text, counts days to get local seconds and subtracts the offset; formatting
 * adds the offset back and reverses the day count. Both directions must use the same day
 * arithmetic and the same sign of offset, or a parsed time would print differently. The functions
 * share no mutable state.
 */
#include "src/entities/cim_time.h"

#include <cstdio>
#include <string>

namespace hv::entities {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, so a leap day falls at the end of its year and January and
  // February belong to the year before. An era is 400 years or 146097 days, and 719468 moves day 0
  // from 0000-03-01 to 1970-01-01. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe =
  // 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads text[pos, pos+len) as decimal digits; false when any is not a digit.
bool Digits(std::string_view text, std::size_t pos, std::size_t len, std::int64_t& out) {
  out = 0;
  for (std::size_t i = pos; i < pos + len; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

Error Bad(std::string_view text, std::string_view why) {
  std::string message = "parsing CIM date-time \"";
  message.append(text).append("\": ").append(why);
  return Error(std::move(message));
}

}  // namespace

CivilTime ToCivil(const CimTime& t) {
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  // Rounds down, not toward zero, so that secs stays in 0 .. 86399: local = -1 gives day -1 and
  // secs = 86399, which is 1969-12-31 23:59:59.
  std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  std::int64_t secs = local - days * 86400;
  // civil_from_days
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
  // doe = 146096 gives 145999 / 365 = 399, where 146000 would give year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March, 0 to 11: doy = 306 gives mp = 10, which is January, day 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  CivilTime c;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  return c;
}

Result<CimTime> ParseCimDateTime(std::string_view text) {
  // Digits does no bounds check, so this length test must come before the fixed positions are
  // read.
  if (text.size() != 25) return Bad(text, "want 25 characters");
  std::int64_t year, month, day, hour, minute, second, micros, offset;
  if (!Digits(text, 0, 4, year) || !Digits(text, 4, 2, month) || !Digits(text, 6, 2, day) ||
      !Digits(text, 8, 2, hour) || !Digits(text, 10, 2, minute) || !Digits(text, 12, 2, second)) {
    return Bad(text, "date and time must be 14 digits");
  }
  if (text[14] != '.') return Bad(text, "missing '.' before the microseconds");
  if (!Digits(text, 15, 6, micros)) return Bad(text, "microseconds must be 6 digits");
  if (text[21] != '+' && text[21] != '-') return Bad(text, "offset sign must be '+' or '-'");
  if (!Digits(text, 22, 3, offset)) return Bad(text, "offset must be 3 digits of minutes");
  // The month is checked first because DaysInMonth relies on it.
  if (month < 1 || month > 12) return Bad(text, "month out of range");
  if (day < 1 || day > DaysInMonth(year, static_cast<int>(month))) return Bad(text, "day out of range");
  if (hour > 23) return Bad(text, "hour out of range");
  if (minute > 59) return Bad(text, "minute out of range");
  if (second > 59) return Bad(text, "second out of range");
  CimTime t;
  t.offset_seconds = static_cast<std::int32_t>((text[21] == '-' ? -1 : 1) * offset * 60);
  const std::int64_t local = DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 +
                             hour * 3600 + minute * 60 + second;
  // The text holds local time: 19700101010000.000000+060 has local = 3600 and an offset of 3600
  // seconds, so unix_seconds = 0.
  t.unix_seconds = local - t.offset_seconds;
  t.nanos = static_cast<std::int32_t>(micros * 1000);
  return t;
}

void FormatValue(FormatSink& sink, const CimTime& t) {
  if (t.IsZero() && t.offset_seconds == 0) {
    sink.Raw("0001-01-01 00:00:00 +0000 UTC");
    return;
  }
  const CivilTime c = ToCivil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  std::string out = buf;
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(t.nanos));
    // The trimming loop ends because nanos is not zero here: ".120000000" becomes ".12".
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  // The sign is printed apart from the digits, so these come from the absolute value: -19800 gives
  // "-0530".
  const int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
  std::snprintf(buf, sizeof buf, "%c%02d%02d", t.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60);
  out.append(" ").append(buf).append(" ").append(buf);
  sink.Raw(out);
}

}  // namespace hv::entities
