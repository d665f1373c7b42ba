// What the pipe implementations take from the Win32 kit, and CancelIoEx, the one procedure
// looked up by name: its presence decides which implementation the process uses.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cstddef>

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

// The most bytes one WriteFile on a byte-mode pipe is given; a longer write is made in pieces.
// Wine hands the bytes of a write to its server in one request through a 64 KiB pipe, and a
// request that does not fit can be cut short by a signal, which Wine takes for a fatal
// protocol error that ends the writing thread (an inventory answer of 90 KB did, now and
// then). Windows takes writes of any size; pieces cost it nothing that matters.
inline constexpr std::size_t kMaxWriteChunk = 32 * 1024;

// Whether kernel32.dll exports CancelIoEx (the primary implementation needs it).
bool HasCancelIoEx();
// kernel32's CancelIoEx; call only when HasCancelIoEx().
BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped);

}  // namespace hv::namedpipes::win32
