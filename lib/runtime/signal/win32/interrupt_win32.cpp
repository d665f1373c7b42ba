// Console Ctrl+C and Ctrl+Break through SetConsoleCtrlHandler. The system calls the handler
// on a thread of its own, where delivering to the receivers is ordinary work.
#include <windows.h>

#include "lib/runtime/signal/interrupt.h"
#include "lib/runtime/signal/interrupt_platform.h"

namespace hv::runtime::signal::platform {
namespace {

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    DispatchInterrupt();
    return TRUE;
  }
  return FALSE;  // close, logoff, shutdown: the next handler (default) decides
}

}  // namespace

Error Install() {
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
    const DWORD code = GetLastError();
    return Error("SetConsoleCtrlHandler failed", OsCode::Win32(code));
  }
  return Error();
}

void Uninstall() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

}  // namespace hv::runtime::signal::platform
