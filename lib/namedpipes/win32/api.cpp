/*
 * Looks up CancelIoEx in kernel32.dll at first use and keeps the result, null included, so
 * HasCancelIoEx must be true before CancelIoEx calls through the pointer.
 */
#include "lib/namedpipes/win32/api.h"

#include "lib/util/win32/library.h"

namespace hv::namedpipes::win32 {
namespace {

using CancelIoExFn = BOOL(WINAPI*)(HANDLE, LPOVERLAPPED);

CancelIoExFn CancelIoExProc() {
  static const CancelIoExFn proc =
      hv::win32::GetProc<CancelIoExFn>(::GetModuleHandleW(L"kernel32.dll"), "CancelIoEx");
  return proc;
}

}  // namespace

bool HasCancelIoEx() { return CancelIoExProc() != nullptr; }

BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) { return CancelIoExProc()(file, overlapped); }

}  // namespace hv::namedpipes::win32
