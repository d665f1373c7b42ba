/*
 * Asks Hostname for the machine's name and turns an empty answer into an Error.
 */
#include "lib/runtime/util/host_name.h"

#include "lib/runtime/util/process.h"

namespace hv::runtime {

Result<std::string> OperatingSystemHostName() {
  std::string name = Hostname("");
  if (name.empty()) return Error("GetComputerNameExW reported no host name");
  return name;
}

}  // namespace hv::runtime
