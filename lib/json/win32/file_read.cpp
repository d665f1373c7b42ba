#include "lib/json/file_read.h"

#include <windows.h>

#include "lib/util/format.h"
#include "lib/util/win32/system_error.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::json {
namespace {

FileContent Failed(const std::string& path, const char* op, DWORD err) {
  FileContent out;
  out.op = op;
  out.failure = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH)
                    ? ReadFailure::kNotFound
                : err == ERROR_ACCESS_DENIED ? ReadFailure::kPermissionDenied
                                             : ReadFailure::kOther;
  out.reason = win32::SystemMessage(err);
  out.cause = Error(Sprintf("%s %s: Windows error %d", op, path, static_cast<unsigned long>(err)), OsCode::Win32(err));
  return out;
}

}  // namespace

FileContent ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  // Opening a named pipe or a device does not wait; what it is shows before anything is read.
  // A folder opens too (FILE_FLAG_BACKUP_SEMANTICS), to be refused as such; a pipe's server
  // may only identify this process, never act as it.
  win32::UniqueHFile file(CreateFileW(
      win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!file) return Failed(path, "open", GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return RefusedRead(path, "not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.get(), &info)) return Failed(path, "read", GetLastError());
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return RefusedRead(path, "not a regular file");
  const std::string too_large = Sprintf("file larger than %d bytes", max_bytes);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return Failed(path, "read", GetLastError());
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_bytes) return RefusedRead(path, too_large);
  FileContent out;
  char chunk[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return Failed(path, "read", GetLastError());
    if (n == 0) break;
    if (out.data.size() + n > max_bytes) return RefusedRead(path, too_large);  // it grew
    out.data.append(chunk, n);
  }
  return out;
}

}  // namespace hv::json
