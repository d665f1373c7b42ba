// The machine's host name as the operating system reports it, for the relations report.
// Windows: the runtime's host name. Simulated host: the fixture's "hostName".
#pragma once

#include <string>

#include "lib/util/error.h"

namespace hv::runtime {

// The host name; an error when it cannot be read (or reads as empty).
Result<std::string> OperatingSystemHostName();

}  // namespace hv::runtime
