// The platform half of interrupt notification (posix/ and win32/ implement it). Called by
// interrupt.cpp under its registry lock.
#pragma once

#include "lib/util/error.h"

namespace hv::runtime::signal::platform {

// Routes the interrupt to DispatchInterrupt() instead of the default action.
Error Install();
// Restores the default action and stops any helper thread (joined before returning).
void Uninstall();

}  // namespace hv::runtime::signal::platform
