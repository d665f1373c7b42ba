#include "sim/files.h"

#include "lib/util/format.h"

namespace hv::sim {
namespace {

constexpr std::int64_t kErrorFileNotFound = 2;
constexpr std::int64_t kErrorPathNotFound = 3;

std::string_view BaseName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

class SimFileSystem final : public files::FileSystem {
 public:
  explicit SimFileSystem(std::shared_ptr<const Host> host) : host_(std::move(host)) {}

  Result<std::uint64_t> FileSize(std::string_view path) override {
    if (auto size = host_->FileSize(path)) return *size;
    return Error(Sprintf("CreateFile %s: The system cannot find the file specified.", path), OsCode::Win32(kErrorFileNotFound));
  }

  Error Walk(std::string_view folder, const Visit& visit) override {
    if (auto size = host_->FileSize(folder)) {
      if (visit) visit(BaseName(folder), *size);
      return Error();
    }
    if (!host_->FolderExists(folder)) {
      return Error(Sprintf("CreateFile %s: The system cannot find the path specified.", folder), OsCode::Win32(kErrorPathNotFound));
    }
    for (const FileEntry& file : host_->FilesUnder(folder)) {
      if (visit) visit(BaseName(file.path), file.size);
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
