#include "lib/namedpipes/win32/api.h"

#include <cstdio>

namespace hv::namedpipes::win32 {
namespace {

template <class F>
void Lookup(HMODULE module, const char* name, F& out) {
  out = module == nullptr ? nullptr
                          : reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

Api Load() {
  Api api;
  HMODULE k = ::GetModuleHandleW(L"kernel32.dll");
  Lookup(k, "CreateNamedPipeW", api.CreateNamedPipeW);
  Lookup(k, "ConnectNamedPipe", api.ConnectNamedPipe);
  Lookup(k, "DisconnectNamedPipe", api.DisconnectNamedPipe);
  Lookup(k, "CreateFileW", api.CreateFileW);
  Lookup(k, "WaitNamedPipeW", api.WaitNamedPipeW);
  Lookup(k, "GetNamedPipeInfo", api.GetNamedPipeInfo);
  Lookup(k, "GetNamedPipeHandleStateW", api.GetNamedPipeHandleStateW);
  Lookup(k, "ReadFile", api.ReadFile);
  Lookup(k, "WriteFile", api.WriteFile);
  Lookup(k, "FlushFileBuffers", api.FlushFileBuffers);
  Lookup(k, "CloseHandle", api.CloseHandle);
  Lookup(k, "CancelIoEx", api.CancelIoEx);
  Lookup(k, "CancelIo", api.CancelIo);
  Lookup(k, "CreateIoCompletionPort", api.CreateIoCompletionPort);
  Lookup(k, "GetQueuedCompletionStatus", api.GetQueuedCompletionStatus);
  Lookup(k, "SetFileCompletionNotificationModes", api.SetFileCompletionNotificationModes);
  Lookup(k, "LocalAlloc", api.LocalAlloc);
  Lookup(k, "LocalFree", api.LocalFree);
  Lookup(k, "CreateEventW", api.CreateEventW);
  Lookup(k, "GetOverlappedResult", api.GetOverlappedResult);
  Lookup(k, "WaitForSingleObject", api.WaitForSingleObject);
  // Loaded for the life of the process: the procedures are used until it ends.
  HMODULE advapi = ::LoadLibraryExW(L"advapi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (advapi == nullptr) advapi = ::LoadLibraryW(L"advapi32.dll");
  Lookup(advapi, "ConvertStringSecurityDescriptorToSecurityDescriptorW",
         api.ConvertStringSecurityDescriptorToSecurityDescriptorW);
  Lookup(advapi, "GetSecurityDescriptorLength", api.GetSecurityDescriptorLength);
  HMODULE winmm = ::LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (winmm == nullptr) winmm = ::LoadLibraryW(L"winmm.dll");
  Lookup(winmm, "timeBeginPeriod", api.timeBeginPeriod);
  return api;
}

}  // namespace

const Api& Win() {
  static const Api api = Load();
  return api;
}

bool HasCancelIoEx() { return Win().CancelIoEx != nullptr; }

Error WinError(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  UniqueLocal owner(buffer);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  if (text.empty()) {
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "Winapi error #%lu", static_cast<unsigned long>(code));
    return Error(fallback, code);
  }
  return Error(Narrow(text), code);
}

Error WinCallError(std::string_view call, DWORD code) {
  return Error(std::string(call) + ": " + WinError(code).Text(), code);
}

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace hv::namedpipes::win32
