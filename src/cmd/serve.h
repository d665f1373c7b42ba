// The root command's action: start the plugin from its five arguments and serve until
// the request server ends.
#pragma once

#include <string>
#include <vector>

namespace hv::cmd {

// os_args is the whole process argument list (element 0 is the program path).
void Serve(const std::vector<std::string>& os_args);

}  // namespace hv::cmd
