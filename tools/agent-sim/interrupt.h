// Interrupts: the plugin's (interrupting it as the console would, SIGINT on POSIX systems) and
// agent-sim's own (Ctrl+C, SIGTERM), which must not leave the plugin it started running.
#pragma once

#include "lib/util/error.h"

namespace hv::agentsim {

Error InterruptProcess(long pid);

// From now on an interrupt of agent-sim itself (POSIX: SIGINT, SIGTERM; Windows: Ctrl+C,
// Ctrl+Break) does not end it at once but is counted, so that it can stop the plugin first.
void WatchOwnInterrupts();
// How many such interrupts have arrived.
int OwnInterrupts();

}  // namespace hv::agentsim
