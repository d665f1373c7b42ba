/*
 * Finds the output width: COLUMNS wins if all of it is a positive number, then the size of the
 * terminal on standard output, else 0 for unknown.
 */
#include "tools/agent-sim/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace hv::agentsim {

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t OutputColumns() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    char* end = nullptr;
    const long n = std::strtol(columns, &end, 10);
    if (*end == '\0' && n > 0) return static_cast<std::size_t>(n);
  }
  winsize size{};
  if (StdoutIsTerminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace hv::agentsim
