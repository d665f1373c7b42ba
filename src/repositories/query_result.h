// What a repository operation returns: the records (`value`) and the error. The records may be
// non-empty together with an error (a field mismatch, or rows read before a failure).
#pragma once

#include <vector>

#include "lib/util/error.h"

namespace hv::repositories {

template <class R>
using QueryResult = Partial<std::vector<R>>;

}  // namespace hv::repositories
