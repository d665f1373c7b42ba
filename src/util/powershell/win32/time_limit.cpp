// The command time limit on Windows: always the default.
#include "src/util/powershell/ps_client.h"

namespace hv::powershell {

std::chrono::milliseconds PlatformCommandTimeLimit() { return kCommandTimeLimit; }

}  // namespace hv::powershell
