// A point in time with nanosecond precision and a fixed offset from UTC, as the report
// records carry it. The zero value is 0001-01-01T00:00:00Z (the "no time" value of the
// wire format).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv {

class Time {
 public:
  // Calendar fields of a time in its own offset.
  struct Civil {
    std::int64_t year = 1;
    int month = 1;       // 1..12
    int day = 1;         // 1..31
    int hour = 0;        // 0..23
    int minute = 0;      // 0..59
    int second = 0;      // 0..59
    int nanosecond = 0;  // 0..999999999
  };

  Time() = default;  // the zero time

  // From seconds (and nanoseconds, normalised into 0..999999999) since 1970-01-01T00:00:00Z;
  // offset_seconds is the fixed offset east of UTC the time is written in.
  static Time FromUnix(std::int64_t seconds, std::int64_t nanoseconds = 0, int offset_seconds = 0);
  // From calendar fields read in the given offset. Fields out of range are normalised
  // (month 13 is January of the next year, and so on).
  static Time FromCivil(const Civil& civil, int offset_seconds = 0);
  // The current time in the local offset of the machine.
  static Time Now();
  // The current time in UTC.
  static Time NowUTC();

  // Parses "Mon, 02 Jan 2006 15:04:05 -0700" (RFC 1123 with a numeric zone).
  static Result<Time> ParseRFC1123Z(std::string_view text);
  // Parses "2006-01-02T15:04:05.999999999Z07:00" (RFC 3339, fraction optional).
  static Result<Time> ParseRFC3339(std::string_view text);

  bool IsZero() const { return seconds_ == 0 && nanos_ == 0; }
  std::int64_t Unix() const;                            // seconds since 1970-01-01T00:00:00Z
  std::int64_t UnixNano() const;                        // saturates outside int64 range
  int Nanosecond() const { return nanos_; }             // 0..999999999
  int OffsetSeconds() const { return offset_; }         // east of UTC
  Civil ToCivil() const;                                // fields in this time's offset

  Time UTC() const { return In(0); }                    // same instant, offset 0
  Time In(int offset_seconds) const;                    // same instant, other offset
  Time AddNanoseconds(std::int64_t nanoseconds) const;

  // RFC 3339 with up to nine fractional digits, trailing zeros dropped (no fraction when
  // zero), "Z" for a zero offset and "+01:00" style otherwise.
  std::string FormatRFC3339Nano() const;
  // Appends the same text to out.
  void AppendRFC3339Nano(std::string& out) const;

  // Instants are compared; the offset is not part of equality.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend bool operator<(const Time& a, const Time& b) {
    return a.seconds_ != b.seconds_ ? a.seconds_ < b.seconds_ : a.nanos_ < b.nanos_;
  }

 private:
  std::int64_t seconds_ = 0;  // since 0001-01-01T00:00:00Z
  int nanos_ = 0;
  int offset_ = 0;
};

}  // namespace hv
