// The file system of non-Windows builds: the simulated host's file tree, read anew on each
// call so that a test may change the host between reports.
#include "lib/files/file_system.h"

#include "sim/files.h"
#include "sim/host.h"

namespace hv::files {
namespace {

class CurrentHostFileSystem final : public FileSystem {
 public:
  Result<std::uint64_t> FileSize(std::string_view path) override {
    auto host = sim::CurrentHost();
    HV_RETURN_IF_ERROR(host);
    return sim::NewSimFileSystem(*host)->FileSize(path);
  }
  Error Walk(std::string_view folder, const Visit& visit) override {
    auto host = sim::CurrentHost();
    HV_RETURN_IF_ERROR(host);
    return sim::NewSimFileSystem(*host)->Walk(folder, visit);
  }
};

}  // namespace

std::shared_ptr<FileSystem> NewPlatformFileSystem() { return std::make_shared<CurrentHostFileSystem>(); }

}  // namespace hv::files
