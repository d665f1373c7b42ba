// Interrupting the plugin as the console would (SIGINT on POSIX systems).
#pragma once

#include "lib/util/error.h"

namespace hv::agentsim {

Error InterruptProcess(long pid);

}  // namespace hv::agentsim
