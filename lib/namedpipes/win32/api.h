// The Win32 procedures the pipe implementations call, looked up by name on first use, and the
// move-only owners of the system objects they create.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <sddl.h>

#include <string>
#include <string_view>
#include <utility>

#include "lib/util/error.h"

namespace hv::namedpipes::win32 {

struct Api {
  // kernel32.dll
  decltype(&::CreateNamedPipeW) CreateNamedPipeW = nullptr;
  decltype(&::ConnectNamedPipe) ConnectNamedPipe = nullptr;
  decltype(&::DisconnectNamedPipe) DisconnectNamedPipe = nullptr;
  decltype(&::CreateFileW) CreateFileW = nullptr;
  decltype(&::WaitNamedPipeW) WaitNamedPipeW = nullptr;
  decltype(&::GetNamedPipeInfo) GetNamedPipeInfo = nullptr;
  decltype(&::GetNamedPipeHandleStateW) GetNamedPipeHandleStateW = nullptr;
  decltype(&::ReadFile) ReadFile = nullptr;
  decltype(&::WriteFile) WriteFile = nullptr;
  decltype(&::FlushFileBuffers) FlushFileBuffers = nullptr;
  decltype(&::CloseHandle) CloseHandle = nullptr;
  decltype(&::CancelIoEx) CancelIoEx = nullptr;  // absent on old systems
  decltype(&::CancelIo) CancelIo = nullptr;
  decltype(&::CreateIoCompletionPort) CreateIoCompletionPort = nullptr;
  decltype(&::GetQueuedCompletionStatus) GetQueuedCompletionStatus = nullptr;
  decltype(&::SetFileCompletionNotificationModes) SetFileCompletionNotificationModes = nullptr;  // may be absent
  decltype(&::LocalAlloc) LocalAlloc = nullptr;
  decltype(&::LocalFree) LocalFree = nullptr;
  decltype(&::CreateEventW) CreateEventW = nullptr;
  decltype(&::GetOverlappedResult) GetOverlappedResult = nullptr;
  decltype(&::WaitForSingleObject) WaitForSingleObject = nullptr;
  // advapi32.dll (null when the library cannot be loaded)
  decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorW)
      ConvertStringSecurityDescriptorToSecurityDescriptorW = nullptr;
  decltype(&::GetSecurityDescriptorLength) GetSecurityDescriptorLength = nullptr;
  // winmm.dll (null when the library cannot be loaded)
  decltype(&::timeBeginPeriod) timeBeginPeriod = nullptr;
};

// The table, filled once per process.
const Api& Win();

// Whether kernel32.dll exports CancelIoEx (the primary implementation needs it).
bool HasCancelIoEx();

// The system's message for a Win32 error code, as an Error carrying the code.
Error WinError(DWORD code);
// "<call>: <system message>", carrying the code.
Error WinCallError(std::string_view call, DWORD code);

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A kernel object handle (file, pipe, event, port). Both NULL and INVALID_HANDLE_VALUE mean
// "none", so one type serves CreateFileW/CreateNamedPipeW results and CreateEventW results.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE h) : h_(h) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  ~UniqueHandle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (*this) Win().CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Memory from LocalAlloc or from a call that allocates with it (SDDL conversion).
class UniqueLocal {
 public:
  UniqueLocal() = default;
  explicit UniqueLocal(HLOCAL p) : p_(p) {}
  UniqueLocal(const UniqueLocal&) = delete;
  UniqueLocal& operator=(const UniqueLocal&) = delete;
  UniqueLocal(UniqueLocal&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  UniqueLocal& operator=(UniqueLocal&& other) noexcept {
    if (this != &other) reset(std::exchange(other.p_, nullptr));
    return *this;
  }
  ~UniqueLocal() { reset(); }
  HLOCAL get() const { return p_; }
  HLOCAL* put() {
    reset();
    return &p_;
  }
  void reset(HLOCAL p = nullptr) {
    if (p_ != nullptr) Win().LocalFree(p_);
    p_ = p;
  }

 private:
  HLOCAL p_ = nullptr;
};

}  // namespace hv::namedpipes::win32
