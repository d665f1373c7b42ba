/*
 * Finds the local offset at an instant by converting it to local calendar fields, counting those
 * as if they were UTC and subtracting the instant.
 */
#include "lib/util/local_offset.h"

#include <time.h>

namespace hv::detail {
namespace {

std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  // Shifts negative years so that the division rounds down.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

int LocalOffsetSeconds(std::int64_t unix_seconds) {
  __time64_t t = static_cast<__time64_t>(unix_seconds);
  struct tm local {};
  // A time that cannot be converted gets offset 0, the same as UTC.
  if (_localtime64_s(&local, &t) != 0) return 0;
  const std::int64_t local_seconds =
      DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return static_cast<int>(local_seconds - unix_seconds);
}

}  // namespace hv::detail
