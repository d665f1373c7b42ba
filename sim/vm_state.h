// Power states changed on the simulated host. The stand-in powershell.exe records them in the
// file named by HYPERV_SIM_STATE (a JSON object from a virtual machine's Name to its
// EnabledState); the plugin's simulated WMI reads the file again whenever it changed, so a
// power action shows in the next report, as on a real host.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/util/error.h"

namespace hv::sim {

using VmStates = std::map<std::string, std::int64_t>;  // Msvm_ComputerSystem Name -> EnabledState

// The state file, when HYPERV_SIM_STATE is set.
std::optional<std::string> StateFilePath();
// The states in the file; an empty table when the file does not exist.
Result<VmStates> ReadVmStates(const std::string& path);
// Replaces the file in one step (written beside it, then renamed over it).
Error WriteVmStates(const std::string& path, const VmStates& states);

}  // namespace hv::sim
