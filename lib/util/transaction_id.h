// Transaction IDs: random version-4 UUIDs in their 36-character lower-case text form
// (8-4-4-4-12 hexadecimal digits).
#pragma once

#include <string>

namespace hv::util {

// Draws 122 random bits from the system random source (std::random_device). If that source
// cannot be used (its constructor or a draw throws), the ID is drawn from a per-thread
// generator seeded from the time, the thread and a counter: still unique in practice, not
// unpredictable. IDs correlate log records; they are never used as secrets.
std::string GetTransactionID();

}  // namespace hv::util
