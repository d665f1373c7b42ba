#include "tools/agent-sim/terminal.h"

#include <windows.h>

namespace hv::agentsim {

// A console handle answers GetConsoleMode; a file or a pipe does not.
bool StdoutIsTerminal() {
  DWORD mode = 0;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

}  // namespace hv::agentsim
