// Stack capture with CaptureStackBackTrace; names, files and lines through dbghelp,
// whose functions are not thread-safe and are therefore called under one lock.
#define NOGDI
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <mutex>

#include "lib/exception/stack.h"
#include "lib/util/win32/utf16.h"

namespace hv::exception {
namespace {

std::string Narrow(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Finds the module by an address inside it. The handle is taken without raising the module's
// reference count, so nothing has to be released on any return path.
std::string ModulePath(void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return "??";
  }
  wchar_t wide[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, wide, MAX_PATH);
  if (n == 0) return "??";
  return win32::Narrow(std::wstring_view(wide, n));
}

// A function-local static is built on first use and thread-safely, so a stack can be resolved even
// while other files' globals are still being constructed.
std::mutex& DbgHelpLock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

[[gnu::noinline]] std::vector<void*> CaptureStack(std::size_t skip, std::size_t max_frames) {
  // CaptureStackBackTrace takes fewer than 63 frames per call on older systems.
  std::vector<void*> buf(62);
  // The 2 extra entries leave room for frames above the caller. CurrentStackTrace's request, 64 +
  // 1 + 2 = 67, is capped at 62; with first = 1 and skip = 1 that yields at most 60 frames.
  const std::size_t want = max_frames + skip + 2 < buf.size() ? max_frames + skip + 2 : buf.size();
  const USHORT got = CaptureStackBackTrace(0, static_cast<ULONG>(want), buf.data(), nullptr);
  // Count from the caller's frame, the one holding this function's return address.
  void* const caller = __builtin_return_address(0);
  // Used when no early entry matches the return address: entry 0 is then taken as this function
  // and entry 1 as its caller.
  std::size_t first = 1;
  for (std::size_t i = 0; i < got && i < 4; ++i) {
    if (buf[i] == caller) {
      first = i;
      break;
    }
  }
  std::vector<void*> out;
  for (std::size_t i = first + skip; i < got && out.size() < max_frames; ++i) out.push_back(buf[i]);
  return out;
}

std::vector<StackFrame> ResolveStack(const std::vector<void*>& addresses) {
  std::vector<StackFrame> out;
  out.reserve(addresses.size());
  std::lock_guard lock(DbgHelpLock());
  // Runs once per process, under the lock because it calls dbghelp itself. The options come before
  // SymInitialize so that they apply to the modules it enumerates. A failure is remembered, and
  // later frames get only an address and a module path.
  static const bool symbols = [] {
    SymSetOptions(SymGetOptions() | SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
    return SymInitialize(GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }();
  const HANDLE process = GetCurrentProcess();
  for (void* address : addresses) {
    StackFrame frame;
    // A return address may already belong to the next line or function. For a 5-byte call at
    // 0x1000 it is 0x1005, and 0x1004 still lies inside the call.
    const DWORD64 lookup = reinterpret_cast<DWORD64>(address) - 1;
    if (symbols) {
      // SYMBOL_INFO ends in a short name array that runs on into the extra 512 bytes; MaxNameLen
      // keeps the name within them.
      alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + 512] = {};
      auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
      symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
      symbol->MaxNameLen = 511;
      DWORD64 displacement = 0;
      if (SymFromAddr(process, lookup, &displacement, symbol)) frame.function = Narrow(symbol->Name);
      IMAGEHLP_LINE64 line{};
      line.SizeOfStruct = sizeof(line);
      DWORD line_displacement = 0;
      if (SymGetLineFromAddr64(process, lookup, &line_displacement, &line)) {
        frame.file = Narrow(line.FileName);
        frame.line = line.LineNumber;
      }
    }
    if (frame.file.empty()) frame.file = ModulePath(address);
    if (frame.function.empty()) {
      char text[32];
      std::snprintf(text, sizeof text, "%p", address);
      frame.function = text;
    }
    out.push_back(std::move(frame));
  }
  return out;
}

}  // namespace hv::exception
