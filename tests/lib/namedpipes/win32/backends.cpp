/*
 * Describes the two Windows pipe implementations, primary and fallback, as Backend records holding
 * a server, a client and the behaviour and error texts in which they differ. It also supplies the
 * pipe names and sample handle values that tests ask for.
 */
#include "tests/lib/namedpipes/backends.h"

#include <windows.h>

#include <atomic>

#include "lib/namedpipes/win32/api.h"
#include "lib/namedpipes/win32/fallback/pipes.h"
#include "lib/namedpipes/win32/primary/pipes.h"

namespace hv::namedpipes::testing {

std::vector<Backend> Backends() {
  Backend primary;
  primary.name = "primary";
  primary.server = primary::NewPipeServer();
  primary.client = primary::NewPipeClient();
  primary.client_can_connect_before_accept = false;  // the busy first instance
  primary.listener_closed_text = "use of closed network connection";
  primary.accept_after_close_text = "use of closed network connection";
  primary.read_closed_text = "file has already been closed";
  primary.dial_timeout_text = [](const std::string&) { return std::string("i/o timeout"); };
  primary.read_timeout_text = [](const std::string&) { return std::string("i/o timeout"); };

  Backend fallback;
  fallback.name = "fallback";
  fallback.server = fallback::NewPipeServer();
  fallback.client = fallback::NewPipeClient();
  // The fallback client polls for a missing pipe until its timeout, where the primary one fails at
  // once.
  fallback.dial_missing_fails_at_once = false;
  // 150 rounds of 100 ms make about 15 s.
  fallback.leak_rounds = 150;  // each round waits for one 100 ms poll of the client
  // Under Wine a client that dials while the fallback replaces the instance a departed client
  // left gets an unexpected error (676); on Windows the listener skips such clients.
  fallback.client_can_connect_before_accept =
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
  fallback.past_read_deadline_times_out = false;
  fallback.listener_closed_text = "Pipe has been closed.";
  fallback.accept_after_close_text = win32::WinError(ERROR_INVALID_PARAMETER).Text();
  fallback.read_closed_text = "file has already been closed";
  // The timeout texts are functions because these two contain the pipe name.
  fallback.dial_timeout_text = [](const std::string& name) {
    return "Timed out waiting for pipe '" + name + "' to come available";
  };
  fallback.read_timeout_text = [](const std::string& name) { return "Pipe IO timed out waiting for '" + name + "'"; };
  return {primary, fallback};
}

std::string UniquePipeName(const std::string& tag) {
  // The process id separates test processes running side by side, the counter separates calls
  // within one: tag "twice" in process 4120 may give hvtest-twice-4120-0.
  static std::atomic<int> counter{0};
  return R"(\\.\pipe\hvtest-)" + tag + "-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(counter++);
}

std::int64_t FreshHandleValue() {
  HANDLE h = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A pointer is first cast to an integer of its own size, then widened to 64 bits. The handle is
  // closed before returning, so the value is only a number to compare.
  const auto value = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(h));
  ::CloseHandle(h);
  return value;
}

}  // namespace hv::namedpipes::testing
