#include "tools/agent-sim/interrupt.h"

#include <windows.h>

#include <atomic>

namespace hv::agentsim {
namespace {

std::atomic<int> g_own_interrupts{0};

BOOL WINAPI CountInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing the console: the default
  g_own_interrupts.fetch_add(1, std::memory_order_relaxed);
  return TRUE;
}

}  // namespace

// A console interrupt reaches only processes of the sender's console group; agent-sim does
// not start the plugin in one of its own, so it does not offer it here.
Error InterruptProcess(long) { return Error("interrupting the plugin is not supported on this system"); }

void WatchOwnInterrupts() { ::SetConsoleCtrlHandler(CountInterrupt, TRUE); }

int OwnInterrupts() { return g_own_interrupts.load(std::memory_order_relaxed); }

}  // namespace hv::agentsim
