/*
 * Asks the Windows console about standard output, with COLUMNS taking precedence over the width
 * the console reports.
 */
#include "tools/agent-sim/terminal.h"

#include <windows.h>

#include <cstdlib>

namespace hv::agentsim {

// A console handle answers GetConsoleMode; a file or a pipe does not.
bool StdoutIsTerminal() {
  DWORD mode = 0;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return out != nullptr && out != INVALID_HANDLE_VALUE && ::GetConsoleMode(out, &mode) != 0;
}

std::size_t OutputColumns() {
  if (const char* columns = std::getenv("COLUMNS"); columns != nullptr && *columns != '\0') {
    char* end = nullptr;
    const long n = std::strtol(columns, &end, 10);
    // The whole text must be a positive number; "120x", "0" and "-5" fall through to the console.
    if (*end == '\0' && n > 0) return static_cast<std::size_t>(n);
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (StdoutIsTerminal() && ::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0) {
    // Both window edges are inclusive: 0 to 119 is 120 columns.
    return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
  }
  return 0;
}

}  // namespace hv::agentsim
