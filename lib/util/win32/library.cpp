/*
 * Loads DLLs from the system folder and recognises Wine's own modules by a mark in their image.
 * The loader function is passed in, so both attempts to load go through the same pointer.
 */
#include "lib/util/win32/library.h"

#include <cstring>
#include <string>

#include "lib/util/win32/system_error.h"
#include "lib/util/win32/utf16.h"

namespace hv::win32 {
namespace {

// "<system folder>\<name>", or empty when the system folder cannot be read.
std::wstring InSystemFolder(std::wstring_view name) {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // A result of MAX_PATH or more is the size needed, not a length written, so the buffer must not
  // be read.
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(folder, length);
  if (path.back() != L'\\') path += L'\\';
  return path.append(name);
}

}  // namespace

Result<UniqueHModule> LoadSystemLibraryWith(std::wstring_view name, LoadLibraryExFn load) {
  const std::wstring file(name);
  UniqueHModule module(load(file.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (module) return module;
  DWORD error = ::GetLastError();
  // Only this code leads to the second attempt; a missing file, for instance, is reported at once.
  if (error == ERROR_INVALID_PARAMETER) {
    // The loader predates the search flags: the full path names the file, and
    // LOAD_WITH_ALTERED_SEARCH_PATH looks for its dependencies beside it first.
    const std::wstring path = InSystemFolder(name);
    if (path.empty()) return WinCallError("GetSystemDirectoryW", ::GetLastError());
    module.reset(load(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (module) return module;
    error = ::GetLastError();
  }
  return WinCallError("LoadLibraryExW " + Narrow(name), error);
}

Result<UniqueHModule> LoadSystemLibrary(std::wstring_view name) { return LoadSystemLibraryWith(name, ::LoadLibraryExW); }

bool IsWineBuiltin(HMODULE module) {
  static constexpr char kMark[] = "Wine builtin DLL";
  constexpr std::size_t kStub = 0x40;
  if (module == nullptr) return false;
  const auto* image = reinterpret_cast<const unsigned char*>(module);
  IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, image, sizeof dos);
  // The PE header must start at 0x40 + 16 = 80 or later, so that the 16 characters compared lie
  // wholly before it.
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < static_cast<LONG>(kStub + sizeof kMark - 1)) return false;
  return std::memcmp(image + kStub, kMark, sizeof kMark - 1) == 0;
}

}  // namespace hv::win32
