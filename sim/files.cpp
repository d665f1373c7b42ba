/*
 * Answers file size and folder listing requests from the file list of a simulated Host instead of
 * a disk. SimFileSystem looks paths up in the host and turns a miss into the Win32 error that
 * Windows would give, code and text together. It holds a shared pointer, so the host lives at
 * least as long as the file system made from it.
 */
#include "sim/files.h"

#include "lib/util/format.h"

namespace hv::sim {
namespace {

constexpr std::int64_t kErrorFileNotFound = 2;
constexpr std::int64_t kErrorPathNotFound = 3;

std::string_view BaseName(std::string_view path) {
  // The text after the last separator, or the whole path when it has none; a path that ends in a
  // separator gives an empty name.
  std::size_t start = path.size();
  while (start > 0 && path[start - 1] != '\\' && path[start - 1] != '/') --start;
  return path.substr(start);
}

// Windows's code for a path that is not there: "file not found" when its folder is there (a
// drive's root always is), "path not found" when the folder is missing too.
std::int64_t NotFoundCode(const Host& host, std::string_view path) {
  while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.remove_suffix(1);
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos) return kErrorFileNotFound;
  const std::string_view parent = path.substr(0, cut);
  // For "C:\a.vhdx" the parent is "C:", which counts as present even when the host lists nothing
  // else on that drive.
  const bool drive_root = parent.size() == 2 && parent[1] == ':';
  return drive_root || host.FolderExists(parent) ? kErrorFileNotFound : kErrorPathNotFound;
}

Error NotFound(const Host& host, std::string_view path) {
  const std::int64_t code = NotFoundCode(host, path);
  return Error(Sprintf("CreateFile %s: %s", path,
                       code == kErrorFileNotFound ? "The system cannot find the file specified."
                                                  : "The system cannot find the path specified."),
               OsCode::Win32(static_cast<std::uint32_t>(code)));
}

class SimFileSystem final : public files::FileSystem {
 public:
  explicit SimFileSystem(std::shared_ptr<const Host> host) : host_(std::move(host)) {}

  Result<std::uint64_t> FileSize(std::string_view path) override {
    if (auto size = host_->FileSize(path)) return *size;
    return NotFound(*host_, path);
  }

  Error Walk(std::string_view folder, const Visit& visit) override {
    // A folder argument that names a file is visited as that single file.
    if (auto size = host_->FileSize(folder)) {
      if (visit) visit(BaseName(folder), *size);
      return Error();
    }
    if (!host_->FolderExists(folder)) return NotFound(*host_, folder);
    const std::vector<FileEntry>& files = host_->files();
    // Positions come in fixture order and cover subfolders at any depth.
    for (std::size_t i : host_->FilePositionsUnder(folder)) {
      if (visit) visit(BaseName(files[i].path), files[i].size);
    }
    return Error();
  }

 private:
  std::shared_ptr<const Host> host_;
};

}  // namespace

std::shared_ptr<files::FileSystem> NewSimFileSystem(std::shared_ptr<const Host> host) {
  return std::make_shared<SimFileSystem>(std::move(host));
}

}  // namespace hv::sim
