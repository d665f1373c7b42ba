/*
 * Reads, sets and removes variables of the process environment through the wide Win32 calls.
 */
#include "lib/util/env.h"

#include <windows.h>

#include <vector>

#include "lib/util/win32/utf16.h"

namespace hv::util {

std::optional<std::string> LookupEnv(std::string_view name) {
  const std::wstring wname = win32::Widen(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    // A result of 0 means either an unset variable or an empty value, and only the last error
    // tells them apart, so an old code must not linger.
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) return win32::Narrow(std::wstring_view(buffer.data(), n));
    // Here n is the size needed, terminator included; the loop asks again because the value may
    // have grown meanwhile.
    buffer.resize(n);
  }
}

Error SetEnv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableW(win32::Widen(name).c_str(), win32::Widen(value).c_str())) {
    const DWORD code = GetLastError();
    return Error("SetEnvironmentVariableW " + std::string(name) + " failed", OsCode::Win32(code));
  }
  return Error();
}

Error UnsetEnv(std::string_view name) {
  if (!SetEnvironmentVariableW(win32::Widen(name).c_str(), nullptr)) {
    const DWORD code = GetLastError();
    // Removing a variable that is not set counts as success.
    if (code == ERROR_ENVVAR_NOT_FOUND) return Error();
    return Error("SetEnvironmentVariableW " + std::string(name) + " failed", OsCode::Win32(code));
  }
  return Error();
}

}  // namespace hv::util
