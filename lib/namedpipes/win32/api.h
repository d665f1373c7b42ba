// What the pipe implementations take from the Win32 kit, and CancelIoEx, the one procedure
// looked up by name: its presence decides which implementation the process uses.
#pragma once

#include <windows.h>
#include <sddl.h>

#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::namedpipes::win32 {

using hv::win32::Narrow;
using hv::win32::UniqueHandle;
using hv::win32::UniqueHFile;
using hv::win32::UniqueHLocal;
using hv::win32::WinCallError;
using hv::win32::WinError;
using hv::win32::Widen;

// Whether kernel32.dll exports CancelIoEx (the primary implementation needs it).
bool HasCancelIoEx();
// kernel32's CancelIoEx; call only when HasCancelIoEx().
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

}  // namespace hv::namedpipes::win32
