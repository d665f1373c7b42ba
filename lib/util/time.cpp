/*
 * Converts between instants, calendar fields and text. An instant is held as seconds since year 1
 * plus 0..999999999 nanoseconds, and the offset travels beside it without moving it. Both parsers
 * walk a cursor over the text, check the fields and hand them to FromCivil, which ends in
 * FromUnix, where the nanoseconds are normalised; formatting goes the other way through ToCivil.
 * The calendar arithmetic rests on day counts from 1970-01-01 and on floor division, so dates
 * before 1970 need no case of their own.
 */
#include "lib/util/time.h"

#include "lib/util/strings.h"

#include <array>
#include <chrono>
#include <limits>

#include "lib/util/format.h"
#include "lib/util/local_offset.h"

namespace hv {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z.
constexpr std::int64_t kUnixToInternal = 62135596800;

// Rounds toward minus infinity, where C++ division truncates toward zero: FloorDiv(-1, 86400) is
// -1, so the second before 1970 falls on day -1 with 86399 seconds left. Callers rely on a -
// FloorDiv(a, b) * b landing in 0..b-1 for a positive b.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March here, so January and February belong to the year before and a
  // leap day comes last, where it shifts no other month.
  y -= m <= 2;
  const std::int64_t era = FloorDiv(y, 400);
  const std::int64_t yoe = y - era * 400;
  // Day of the March-based year, from 0. With March as month 0, (153 * month + 2) / 5 is the
  // number of days before the month: 0 for March, 31 for April, 61 for May.
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 Gregorian years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 1970-01-01 the era is 4 and doe is 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = FloorDiv(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing, so the last day of an era stays in year 399: (146096
  // - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Undoes the March-based year and reads m, so the month must be set first.
  y = yoe + era * 400 + (m <= 2);
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be in 1..12, as it indexes the table; ValidCivil checks it before calling.
int DaysIn(int month, std::int64_t year) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The width is a minimum that leaves out the sign: -5 with width 4 gives "-0005", and a longer
// number is written whole. Digits come out lowest first and are then appended in reverse.
void AppendPadded(std::string& out, std::int64_t v, int width) {
  if (v < 0) {
    out.push_back('-');
    v = -v;
  }
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

constexpr std::array<std::string_view, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Word returns the position in the table, so January is 0 and the parser adds 1.
constexpr std::array<std::string_view, 12> kShortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};


bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A small cursor over the text being parsed, producing the messages of the time parser
// the agent's tools use: parsing time "<text>" as "<layout>": cannot parse "<rest>" as "<elem>".
class Parser {
 public:
  // Holds views only, so the text and the layout must outlive the parser. text_ stays whole for
  // the messages while rest_ shrinks as elements are consumed.
  Parser(std::string_view text, std::string_view layout) : text_(text), rest_(text), layout_(layout) {}

  // On a mismatch nothing is consumed, so the message shows the rest from the failing place. A
  // rest shorter than the literal simply compares unequal.
  bool Fixed(std::string_view lit) {
    if (rest_.substr(0, lit.size()) != lit) return Fail(lit);
    rest_.remove_prefix(lit.size());
    return true;
  }
  // exactly n digits (n > 0), or 1..2 digits when n == 0
  bool Number(int n, std::string_view elem, int& out) {
    std::size_t count = 0;
    const std::size_t max = n == 0 ? 2 : static_cast<std::size_t>(n);
    while (count < max && count < rest_.size() && IsDigit(rest_[count])) ++count;
    // With n == 2, "7:" fails, as both digits are required; with n == 0, "7" and "07" are both
    // accepted.
    if (count == 0 || (n != 0 && count != max)) return Fail(elem);
    out = 0;
    for (std::size_t i = 0; i < count; ++i) out = out * 10 + (rest_[i] - '0');
    rest_.remove_prefix(count);
    return true;
  }
  // Takes the first table entry that matches the start of the rest; what follows the word is left
  // to the next step.
  bool Word(const auto& table, std::string_view elem, int& index) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (rest_.size() >= table[i].size() && util::EqualFoldAscii(rest_.substr(0, table[i].size()), table[i])) {
        index = static_cast<int>(i);
        rest_.remove_prefix(table[i].size());
        return true;
      }
    }
    return Fail(elem);
  }
  // optional ".ddd" or ",ddd" fraction after the seconds
  void Fraction(int& nanos) {
    nanos = 0;
    // A separator without a digit after it is not consumed, so the caller's next step meets it and
    // fails there.
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !IsDigit(rest_[1])) return;
    std::size_t i = 1;
    int digits = 0;
    while (i < rest_.size() && IsDigit(rest_[i])) {
      // Digits past the ninth are consumed but dropped, which truncates rather than rounds and
      // keeps nanos within an int.
      if (digits < 9) {
        nanos = nanos * 10 + (rest_[i] - '0');
        ++digits;
      }
      ++i;
    }
    // Scales a short fraction up to nanoseconds: ".5" becomes 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
    rest_.remove_prefix(i);
  }
  // Keeps the first error only, and returns false so that a caller can return the result directly.
  bool Fail(std::string_view elem) {
    if (error_.ok()) {
      error_ = Errorf("parsing time %s as %s: cannot parse %s as %s", Quote(text_), Quote(layout_),
                      Quote(rest_), Quote(elem));
    }
    return false;
  }
  bool Range(std::string_view what) {
    if (error_.ok()) error_ = Errorf("parsing time %s: %s out of range", Quote(text_), what);
    return false;
  }
  bool Extra() {
    if (rest_.empty()) return true;
    if (error_.ok()) error_ = Errorf("parsing time %s: extra text: %s", Quote(text_), Quote(rest_));
    return false;
  }
  std::string_view rest() const { return rest_; }
  // The caller must have checked that at least n characters remain.
  void Skip(std::size_t n) { rest_.remove_prefix(n); }
  const Error& error() const { return error_; }

 private:
  static std::string Quote(std::string_view s) {
    std::string q = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') q.push_back('\\');
      q.push_back(c);
    }
    q.push_back('"');
    return q;
  }
  std::string_view text_;
  std::string_view rest_;
  std::string_view layout_;
  Error error_;
};

// FromCivil would quietly turn 30 February into a day in March, so parsed fields are checked here
// first. Number never yields a negative value, which is why the time fields need only upper
// bounds.
bool ValidCivil(Parser& p, std::int64_t year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12) return p.Range("month");
  if (day < 1 || day > DaysIn(month, year)) return p.Range("day");
  if (hour > 23) return p.Range("hour");
  if (minute > 59) return p.Range("minute");
  if (second > 59) return p.Range("second");
  return true;
}

}  // namespace

Time Time::FromUnix(std::int64_t seconds, std::int64_t nanoseconds, int offset_seconds) {
  Time t;
  // The carry goes into the seconds before the nanoseconds are reduced, as both steps need the
  // original value: 5 seconds and -1 nanoseconds become 4 and 999999999.
  seconds += FloorDiv(nanoseconds, kNanosPerSecond);
  nanoseconds -= FloorDiv(nanoseconds, kNanosPerSecond) * kNanosPerSecond;
  t.seconds_ = seconds + kUnixToInternal;
  t.nanos_ = static_cast<int>(nanoseconds);
  t.offset_ = offset_seconds;
  return t;
}

Time Time::FromCivil(const Civil& c, int offset_seconds) {
  // Normalise the month into 1..12 first, then let the day count carry the rest.
  std::int64_t month0 = c.month - 1;
  // Month 0 gives month0 = -1, so the year goes back by one and month0 becomes 11, December.
  std::int64_t year = c.year + FloorDiv(month0, 12);
  month0 -= FloorDiv(month0, 12) * 12;
  // Counts from the first of the month, so an excess day runs on: 31 April lands on 1 May.
  const std::int64_t days = DaysFromCivil(year, static_cast<int>(month0 + 1), 1) + (c.day - 1);
  const std::int64_t local = days * kSecondsPerDay + std::int64_t{c.hour} * 3600 +
                             std::int64_t{c.minute} * 60 + c.second;
  // The fields are local, so the offset is subtracted to reach UTC: 12:00 at offset 3600 is 11:00
  // UTC.
  return FromUnix(local - offset_seconds, c.nanosecond, offset_seconds);
}

Time Time::NowUTC() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return FromUnix(FloorDiv(ns, kNanosPerSecond), ns - FloorDiv(ns, kNanosPerSecond) * kNanosPerSecond, 0);
}

Time Time::Now() {
  Time t = NowUTC();
  // The offset is looked up for the instant just read, since daylight saving time can change it
  // over the year.
  return t.In(detail::LocalOffsetSeconds(t.Unix()));
}

std::int64_t Time::Unix() const { return seconds_ - kUnixToInternal; }

std::int64_t Time::UnixNano() const {
  const std::int64_t s = Unix();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Tested by division, before the product that would overflow is formed. With s = 9223372036,
  // nanos_ up to 854775807 still fits; one more returns kMax.
  if (s > (kMax - nanos_) / kNanosPerSecond) return kMax;
  if (s < kMin / kNanosPerSecond + 1) return kMin;
  return s * kNanosPerSecond + nanos_;
}

Time Time::In(int offset_seconds) const {
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::AddNanoseconds(std::int64_t nanoseconds) const {
  Time t = *this;
  // Splitting off the whole seconds first keeps the sum small, whatever is added. Adding -1 to a
  // time with nanos_ 0 gives total = -1, hence one second less and 999999999 nanoseconds.
  std::int64_t total = std::int64_t{nanos_} + nanoseconds % kNanosPerSecond;
  t.seconds_ += nanoseconds / kNanosPerSecond + FloorDiv(total, kNanosPerSecond);
  t.nanos_ = static_cast<int>(total - FloorDiv(total, kNanosPerSecond) * kNanosPerSecond);
  return t;
}

Time::Civil Time::ToCivil() const {
  const std::int64_t local = Unix() + offset_;
  // Floor division keeps secs in 0..86399 before 1970 too, so the hour, minute and second are
  // never negative.
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t secs = local - days * kSecondsPerDay;
  Civil c;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  c.nanosecond = nanos_;
  return c;
}

void Time::AppendRFC3339Nano(std::string& out) const {
  const Civil c = ToCivil();
  AppendPadded(out, c.year, 4);
  out.push_back('-');
  AppendPadded(out, c.month, 2);
  out.push_back('-');
  AppendPadded(out, c.day, 2);
  out.push_back('T');
  AppendPadded(out, c.hour, 2);
  out.push_back(':');
  AppendPadded(out, c.minute, 2);
  out.push_back(':');
  AppendPadded(out, c.second, 2);
  if (c.nanosecond != 0) {
    char digits[9];
    int v = c.nanosecond;
    // Filled from the right so that leading zeros survive: 5000000 becomes "005000000" and, once
    // trimmed, ".005". A nonzero value leaves at least one digit.
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    int n = 9;
    while (n > 0 && digits[n - 1] == '0') --n;
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(n));
  }
  if (offset_ == 0) {
    out.push_back('Z');
    return;
  }
  int zone = offset_ / 60;  // minutes; seconds of an offset are not written
  // The sign is taken off before splitting into hours and minutes: -5400 seconds is -90 minutes,
  // written "-01:30". An offset of less than a minute is written "+00:00".
  if (zone < 0) {
    out.push_back('-');
    zone = -zone;
  } else {
    out.push_back('+');
  }
  AppendPadded(out, zone / 60, 2);
  out.push_back(':');
  AppendPadded(out, zone % 60, 2);
}

std::string Time::FormatRFC3339Nano() const {
  std::string out;
  AppendRFC3339Nano(out);
  return out;
}

Result<Time> Time::ParseRFC1123Z(std::string_view text) {
  // The layout serves the error messages only; the order of elements is fixed by the calls below.
  Parser p(text, "Mon, 02 Jan 2006 15:04:05 -0700");
  int weekday = 0, day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0, nanos = 0;
  int zh = 0, zm = 0;
  // The chain stops at the first element that fails, so the error names that one.
  bool ok = p.Word(kShortDays, "Mon", weekday) && p.Fixed(", ") && p.Number(2, "02", day) &&
            p.Fixed(" ") && p.Word(kShortMonths, "Jan", month) && p.Fixed(" ") &&
            p.Number(4, "2006", year) && p.Fixed(" ") && p.Number(0, "15", hour) && p.Fixed(":") &&
            p.Number(2, "04", minute) && p.Fixed(":") && p.Number(2, "05", second);
  if (ok) {
    p.Fraction(nanos);
    ok = p.Fixed(" ");
  }
  int sign = 1;
  if (ok) {
    // A sign and four digits need five characters; the size is tested first because rest()[0]
    // needs a nonempty rest.
    if (p.rest().size() < 5 || (p.rest()[0] != '+' && p.rest()[0] != '-')) {
      ok = p.Fail("-0700");
    } else {
      sign = p.rest()[0] == '-' ? -1 : 1;
      p.Skip(1);
      ok = p.Number(2, "-0700", zh) && p.Number(2, "-0700", zm);
    }
  }
  ok = ok && p.Extra() && ValidCivil(p, year, month + 1, day, hour, minute, second);
  if (ok && (zh > 24 || zm > 60)) ok = p.Range("time zone offset");
  if (!ok) return p.error();
  // The sign applies to hours and minutes alike: "-0330" gives -(10800 + 1800) = -12600.
  const int offset = sign * (zh * 3600 + zm * 60);
  return FromCivil({year, month + 1, day, hour, minute, second, nanos}, offset);
}

Result<Time> Time::ParseRFC3339(std::string_view text) {
  Parser p(text, "2006-01-02T15:04:05Z07:00");
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0, zh = 0, zm = 0;
  bool ok = p.Number(4, "2006", year) && p.Fixed("-") && p.Number(2, "01", month) && p.Fixed("-") &&
            p.Number(2, "02", day) && p.Fixed("T") && p.Number(2, "15", hour) && p.Fixed(":") &&
            p.Number(2, "04", minute) && p.Fixed(":") && p.Number(2, "05", second);
  int offset = 0;
  if (ok) {
    p.Fraction(nanos);
    // "Z" leaves the offset at 0. A zone is required, so text that ends after the seconds or the
    // fraction fails below.
    if (!p.rest().empty() && p.rest()[0] == 'Z') {
      p.Skip(1);
    } else if (!p.rest().empty() && (p.rest()[0] == '+' || p.rest()[0] == '-')) {
      const int sign = p.rest()[0] == '-' ? -1 : 1;
      p.Skip(1);
      ok = p.Number(2, "Z07:00", zh) && p.Fixed(":") && p.Number(2, "Z07:00", zm);
      offset = sign * (zh * 3600 + zm * 60);
    } else {
      ok = p.Fail("Z07:00");
    }
  }
  // Leftover text is reported before a field out of range, since Extra runs first.
  ok = ok && p.Extra() && ValidCivil(p, year, month, day, hour, minute, second);
  if (ok && (zh > 23 || zm > 59)) ok = p.Range("time zone offset");
  if (!ok) return p.error();
  return FromCivil({year, month, day, hour, minute, second, nanos}, offset);
}

}  // namespace hv
