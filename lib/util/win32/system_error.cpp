/*
 * Turns Win32 codes and HRESULTs into text, and into errors that keep the code.
 */
#include "lib/util/win32/system_error.h"

#include <cstdio>

#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::win32 {

std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  // No arguments are passed, so inserts such as %1 must be left unexpanded.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocates the buffer and owner releases it on each return; text only views it, so
  // it must be narrowed before the function ends.
  UniqueHLocal owner(buffer);
  std::wstring_view text = n > 0 && buffer != nullptr ? std::wstring_view(buffer, n) : std::wstring_view();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // Reached too when the message held nothing but blanks and line breaks.
  if (text.empty()) {
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Winapi error #%lu", static_cast<unsigned long>(code));
    return fallback;
  }
  return Narrow(text);
}

Error WinError(DWORD code) { return Error(SystemMessage(code), OsCode::Win32(code)); }

Error WinCallError(std::string_view call, DWORD code) {
  return Error(std::string(call) + ": " + SystemMessage(code), OsCode::Win32(code));
}

std::string HResultHex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace hv::win32
