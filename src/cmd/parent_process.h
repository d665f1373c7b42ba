// The name of the process that started this one (one implementation per platform).
#pragma once

#include <string>

namespace hv::cmd {

// The executable name of the parent process ("explorer.exe"); empty when it cannot be read.
std::string ParentProcessName();

}  // namespace hv::cmd
