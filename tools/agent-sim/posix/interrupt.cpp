#include "tools/agent-sim/interrupt.h"

#include <signal.h>

#include <cerrno>
#include <cstring>

namespace hv::agentsim {

Error InterruptProcess(long pid) {
  if (::kill(static_cast<pid_t>(pid), SIGINT) != 0) return Error(std::string("kill: ") + std::strerror(errno), OsCode::Errno(errno));
  return Error();
}

}  // namespace hv::agentsim
