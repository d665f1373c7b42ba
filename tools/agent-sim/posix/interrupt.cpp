/*
 * Sends SIGINT to another process, and counts the SIGINT and SIGTERM that reach agent-sim itself
 * in an atomic that OwnInterrupts reads.
 */
#include "tools/agent-sim/interrupt.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hv::agentsim {
namespace {

std::atomic<int> g_own_interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");

extern "C" void CountInterrupt(int) { g_own_interrupts.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

Error InterruptProcess(long pid) {
  if (::kill(static_cast<pid_t>(pid), SIGINT) != 0) return Error(std::string("kill: ") + std::strerror(errno), OsCode::Errno(errno));
  return Error();
}

void WatchOwnInterrupts() {
  struct sigaction action {};
  action.sa_handler = CountInterrupt;
  sigemptyset(&action.sa_mask);
  // Lets system calls that support it carry on after the signal instead of failing with EINTR, so
  // ordinary reads elsewhere need no retry.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

int OwnInterrupts() { return g_own_interrupts.load(std::memory_order_relaxed); }

}  // namespace hv::agentsim
