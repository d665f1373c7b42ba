#include "lib/util/win32/library.h"

#include <cstring>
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

bool IsWineBuiltin(HMODULE module) {
  static constexpr char kMark[] = "Wine builtin DLL";
  constexpr std::size_t kStub = 0x40;
  if (module == nullptr) return false;
  const auto* image = reinterpret_cast<const unsigned char*>(module);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image, sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < static_cast<LONG>(kStub + sizeof kMark - 1)) return false;
  return std::memcmp(image + kStub, kMark, sizeof kMark - 1) == 0;
}

}  // namespace hv::win32
