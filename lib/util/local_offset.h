// The machine's offset from UTC at an instant (one implementation per platform).
#pragma once

#include <cstdint>

namespace hv::detail {

// Seconds east of UTC of the local time zone at unix_seconds; 0 when unknown.
int LocalOffsetSeconds(std::int64_t unix_seconds);

}  // namespace hv::detail
