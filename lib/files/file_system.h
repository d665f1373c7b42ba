// The host's file system as the inventory reads it: the size of one file (virtual hard disk
// consumption) and a recursive walk of a folder (checkpoint sizes). On Windows the real file
// system; elsewhere the simulated host's file tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/util/error.h"

namespace hv::files {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The size in bytes of the file at path, following links; an error names the path.
  virtual Result<std::uint64_t> FileSize(std::string_view path) = 0;
  // Calls visit for every entry below folder, at any depth, that is not a directory (links
  // are not followed), with its base name and size. A folder that cannot be read (also the
  // folder itself missing) ends the walk with an error naming it; entries visited before
  // stay visited.
  using Visit = std::function<void(std::string_view base_name, std::uint64_t size)>;
  virtual Error Walk(std::string_view folder, const Visit& visit) = 0;
};

// The platform's file system (the simulated host's on non-Windows builds).
std::shared_ptr<FileSystem> NewPlatformFileSystem();

}  // namespace hv::files
