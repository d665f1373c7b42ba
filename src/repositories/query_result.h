// What a repository operation returns: the records and the error. The records may be
// non-empty together with an error (a field mismatch, or rows read before a failure).
#pragma once

#include <vector>

#include "lib/util/error.h"

namespace hv::repositories {

template <class R>
struct [[nodiscard]] QueryResult {
  std::vector<R> records;
  Error error;
};

}  // namespace hv::repositories
