// Libraries that are not always loaded (iscsidsc.dll, pdh.dll) come from the system folder
// only: never from the program's folder, the current folder or PATH.
#pragma once

#include <windows.h>

#include <string_view>

#include "lib/util/error.h"
#include "lib/util/win32/unique.h"

namespace hv::win32 {

// Loads `name` (e.g. L"iscsidsc.dll") from System32 with LOAD_LIBRARY_SEARCH_SYSTEM32. A
// system without that flag (Windows Server 2008 R2 / 7 without KB2533623) refuses it with
// ERROR_INVALID_PARAMETER; there the library is loaded by its full path in the system folder
// (GetSystemDirectoryW), its own dependencies searched from that folder first. There is never
// a fallback to the default search order. The error is "LoadLibraryExW <name>: <system
// message>" carrying the code.
Result<UniqueHModule> LoadSystemLibrary(std::wstring_view name);

// LoadSystemLibrary with the loader call given, for tests.
using LoadLibraryExFn = HMODULE(WINAPI*)(LPCWSTR file, HANDLE reserved, DWORD flags);
Result<UniqueHModule> LoadSystemLibraryWith(std::wstring_view name, LoadLibraryExFn load);

// The address of an exported procedure as the type F, or null when the library lacks it.
template <class F>
F GetProc(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Whether a loaded module is one of Wine's own DLLs: they say so in their DOS stub ("Wine
// builtin DLL" at offset 0x40 of the image, in the file and in memory alike); a DLL built for
// Windows (Microsoft's, or a replacement installed in a Wine prefix) does not.
bool IsWineBuiltin(HMODULE module);

}  // namespace hv::win32
