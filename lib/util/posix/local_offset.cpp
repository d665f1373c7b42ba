/*
 * Asks the C library for the local zone's offset at an instant, daylight saving included.
 */
#include "lib/util/local_offset.h"

#include <time.h>

namespace hv::detail {

int LocalOffsetSeconds(std::int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int>(local.tm_gmtoff);
}

}  // namespace hv::detail
