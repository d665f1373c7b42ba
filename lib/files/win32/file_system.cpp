// The Windows file system through std::filesystem (wide paths).
#include "lib/files/file_system.h"

#include <filesystem>
#include <system_error>

#include "lib/util/format.h"
#include "lib/util/win32/utf16.h"

namespace hv::files {
namespace {

namespace fs = std::filesystem;

Error PathError(std::string_view op, std::string_view path, const std::error_code& ec) {
  const OsCode code = ec.category() == std::system_category() ? OsCode::Win32(static_cast<std::uint32_t>(ec.value()))
                                                              : OsCode::Errno(ec.value());
  return Error(Sprintf("%s %s: %s", op, path, ec.message()), code);
}

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::uint64_t> FileSize(std::string_view path) override {
    std::error_code ec;
    const fs::path p(win32::Widen(path));
    const std::uintmax_t size = fs::file_size(p, ec);  // follows links
    if (ec) return PathError("GetFileAttributesEx", path, ec);
    return static_cast<std::uint64_t>(size);
  }

  Error Walk(std::string_view folder, const Visit& visit) override {
    std::error_code ec;
    const fs::path root(win32::Widen(folder));
    const fs::file_status status = fs::symlink_status(root, ec);
    if (ec) return PathError("Lstat", folder, ec);
    if (!fs::is_directory(status)) {
      if (visit) visit(win32::Narrow(root.filename().wstring()), Size(root));
      return Error();
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    if (ec) return PathError("Open", folder, ec);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return PathError("Readdir", win32::Narrow(it->path().wstring()), ec);
      const fs::file_status entry = it->symlink_status(ec);
      if (ec) return PathError("Lstat", win32::Narrow(it->path().wstring()), ec);
      if (fs::is_directory(entry)) continue;
      if (visit) visit(win32::Narrow(it->path().filename().wstring()), Size(it->path()));
    }
    if (ec) return PathError("Readdir", folder, ec);
    return Error();
  }

 private:
  static std::uint64_t Size(const fs::path& p) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
  }
};

}  // namespace

std::shared_ptr<FileSystem> NewPlatformFileSystem() { return std::make_shared<WindowsFileSystem>(); }

}  // namespace hv::files
