#include "tools/agent-sim/interrupt.h"

namespace hv::agentsim {

// A console interrupt reaches only processes of the sender's console group; agent-sim does
// not start the plugin in one of its own, so it does not offer it here.
Error InterruptProcess(long) { return Error("interrupting the plugin is not supported on this system"); }

}  // namespace hv::agentsim
