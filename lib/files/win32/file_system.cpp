// The Windows file system through the Win32 file calls (wide paths). A path that cannot be
// looked at reads "CreateFile <path>: <the system's message>", with the Win32 code.
#include "lib/files/file_system.h"

#include <windows.h>

#include <string>

#include "lib/util/format.h"
#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::files {
namespace {

Error PathError(std::string_view op, std::string_view path, DWORD code) {
  return Error(Sprintf("%s %s: %s", op, path, win32::SystemMessage(code)), OsCode::Win32(code));
}

std::uint64_t Size(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// A directory that the walk descends into: not a link or other reparse point.
bool IsFolder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::string_view BaseName(std::string_view path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::uint64_t> FileSize(std::string_view path) override {
    // Opened for its attributes only, following links, shared with every other opener.
    win32::UniqueHFile file(CreateFileW(win32::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return PathError("CreateFile", path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info))
      return PathError("GetFileInformationByHandle", path, GetLastError());
    return Size(info.nFileSizeHigh, info.nFileSizeLow);
  }

  Error Walk(std::string_view folder, const Visit& visit) override {
    // The folder itself, not followed if it is a link.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(win32::Widen(folder).c_str(), GetFileExInfoStandard, &data)) {
      return PathError("CreateFile", folder, GetLastError());
    }
    if (!IsFolder(data.dwFileAttributes)) {
      if (visit) visit(BaseName(folder), Size(data.nFileSizeHigh, data.nFileSizeLow));
      return Error();
    }
    return WalkFolder(std::string(folder), visit);
  }

 private:
  static Error WalkFolder(const std::string& folder, const Visit& visit) {
    std::string prefix = folder;
    if (prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
    WIN32_FIND_DATAW entry{};
    HANDLE raw = FindFirstFileExW(win32::Widen(prefix + "*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                  nullptr, 0);
    if (raw == INVALID_HANDLE_VALUE) return PathError("Open", folder, GetLastError());
    const win32::UniqueFindHandle find(raw);
    do {
      const std::wstring_view wide(entry.cFileName);
      if (wide == L"." || wide == L"..") continue;
      const std::string name = win32::Narrow(wide);
      if (IsFolder(entry.dwFileAttributes)) {
        HV_RETURN_IF_ERROR(WalkFolder(prefix + name, visit));
      } else if (visit) {
        visit(name, Size(entry.nFileSizeHigh, entry.nFileSizeLow));
      }
    } while (FindNextFileW(find.get(), &entry));
    const DWORD code = GetLastError();
    if (code != ERROR_NO_MORE_FILES) return PathError("Readdir", folder, code);
    return Error();
  }
};

}  // namespace

std::shared_ptr<FileSystem> NewPlatformFileSystem() { return std::make_shared<WindowsFileSystem>(); }

}  // namespace hv::files
