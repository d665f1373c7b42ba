#include "lib/json/file_read.h"

#include <windows.h>

#include "lib/util/format.h"
#include "lib/util/win32/unique.h"
#include "lib/util/win32/utf16.h"

namespace hv::json {
namespace {

FileContent Failed(const std::string& path, const char* op, DWORD err) {
  FileContent out;
  out.failure = (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH)
                    ? ReadFailure::kNotFound
                : err == ERROR_ACCESS_DENIED ? ReadFailure::kPermissionDenied
                                             : ReadFailure::kOther;
  out.cause = Error(Sprintf("%s %s: Windows error %d", op, path, static_cast<unsigned long>(err)), OsCode::Win32(err));
  return out;
}

}  // namespace

FileContent ReadWholeFile(const std::string& path, std::size_t max_bytes) {
  win32::UniqueHFile file(CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Failed(path, "open", GetLastError());
  FileContent out;
  char chunk[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return Failed(path, "read", GetLastError());
    if (n == 0) break;
    if (out.data.size() + n > max_bytes) {
      out.data.clear();
      out.failure = ReadFailure::kOther;
      out.cause = Errorf("read %s: file larger than %d bytes", path, max_bytes);
      return out;
    }
    out.data.append(chunk, n);
  }
  return out;
}

}  // namespace hv::json
