// A point in time with the fixed UTC offset it was written in, as CIM date-times carry it,
// and the parser of the 25-character CIM date-time text.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::entities {

struct CimTime {
  // 0001-01-01 00:00:00 UTC, the zero time.
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;

  std::int64_t unix_seconds = kZeroUnixSeconds;  // seconds since 1970-01-01 00:00:00 UTC
  std::int32_t nanos = 0;                        // 0 .. 999,999,999
  std::int32_t offset_seconds = 0;               // east of UTC

  bool IsZero() const { return unix_seconds == kZeroUnixSeconds && nanos == 0; }
  bool operator==(const CimTime&) const = default;
};

// The civil date and time of t in its own offset.
struct CivilTime {
  std::int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
CivilTime ToCivil(const CimTime& t);

// Parses "yyyymmddHHMMSS.mmmmmm+UUU" (UUU: offset in minutes east of UTC, sign '+' or '-').
// 16010101000000.000000+000, the date Hyper-V writes for "never", is an ordinary value.
Result<CimTime> ParseCimDateTime(std::string_view text);

// "2006-01-02 15:04:05.999999999 -0700 -0700"; the zero time is "0001-01-01 00:00:00 +0000 UTC".
void FormatValue(FormatSink& sink, const CimTime& t);

}  // namespace hv::entities
