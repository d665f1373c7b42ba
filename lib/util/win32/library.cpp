#include "lib/util/win32/library.h"

#include <string>

#include "lib/util/win32/system_error.h"
#include "lib/util/win32/utf16.h"

namespace hv::win32 {

Result<UniqueHModule> LoadSystemLibrary(std::wstring_view name) {
  const std::wstring path(name);
  UniqueHModule module(::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module) return WinCallError("LoadLibraryExW " + Narrow(name), ::GetLastError());
  return module;
}

}  // namespace hv::win32
