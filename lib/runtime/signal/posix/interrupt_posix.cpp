// SIGINT through a self-pipe: the handler only writes one byte (async-signal-safe); a
// dispatcher thread reads the pipe and delivers to the receivers.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "lib/runtime/signal/interrupt.h"
#include "lib/runtime/signal/interrupt_platform.h"

namespace hv::runtime::signal::platform {
namespace {

constexpr char kInterruptByte = 'i';
constexpr char kStopByte = 'q';

// The pipe lives as long as the process, so the handler never sees a closed descriptor.
std::atomic<int> g_write_fd{-1};
int g_read_fd = -1;
std::thread g_dispatcher;  // only touched under the registry lock (Install/Uninstall)

extern "C" void OnSigint(int) {
  const int saved = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    char b = kInterruptByte;
    ssize_t ignored = ::write(fd, &b, 1);  // a full pipe drops the byte: enough are pending
    (void)ignored;
  }
  errno = saved;
}

Error OsError(const char* call) {
  const int code = errno;
  return Error(std::string(call) + ": " + std::generic_category().message(code), OsCode::Errno(code));
}

Error EnsurePipe() {
  if (g_read_fd >= 0) return Error();
  int fds[2];
  if (::pipe(fds) != 0) return OsError("pipe");
  for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_read_fd = fds[0];
  g_write_fd.store(fds[1]);
  return Error();
}

void DispatchLoop(int fd) {
  for (;;) {
    char b = 0;
    ssize_t n = ::read(fd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == kStopByte) return;
    DispatchInterrupt();
  }
}

// Drops interrupt bytes left over from an earlier installation.
void DrainPipe() {
  const int flags = ::fcntl(g_read_fd, F_GETFL);
  ::fcntl(g_read_fd, F_SETFL, flags | O_NONBLOCK);
  char buffer[64];
  while (::read(g_read_fd, buffer, sizeof buffer) > 0) {
  }
  ::fcntl(g_read_fd, F_SETFL, flags);
}

}  // namespace

Error Install() {
  HV_RETURN_IF_ERROR(EnsurePipe());
  DrainPipe();
  g_dispatcher = std::thread(DispatchLoop, g_read_fd);
  struct sigaction sa {};
  sa.sa_handler = OnSigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &sa, nullptr) != 0) {
    Error err = OsError("sigaction");
    Uninstall();
    return err;
  }
  return Error();
}

void Uninstall() {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  if (g_dispatcher.joinable()) {
    char b = kStopByte;
    // Blocking write semantics are not available on the non-blocking end; retry briefly if full.
    while (::write(g_write_fd.load(), &b, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
      std::this_thread::yield();
    }
    g_dispatcher.join();
  }
}

}  // namespace hv::runtime::signal::platform
