#include "tools/agent-sim/terminal.h"

#include <unistd.h>

namespace hv::agentsim {

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace hv::agentsim
