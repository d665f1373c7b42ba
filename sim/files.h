// The simulated host's file tree behind the inventory's file-system seam.
#pragma once

#include <memory>

#include "sim/host.h"
#include "lib/files/file_system.h"

namespace hv::sim {

// Errors read as Windows reports them: "CreateFile <path>: The system cannot find the file
// specified." for a missing file or folder.
std::shared_ptr<files::FileSystem> NewSimFileSystem(std::shared_ptr<const Host> host);

}  // namespace hv::sim
