/*
 * Asks the runtime for the machine's host name and turns an empty answer into an error, so a
 * successful result is never empty.
 */
#include "src/relations/host_name.h"

#include "lib/runtime/util/process.h"

namespace hv::relations {

Result<std::string> OperatingSystemHostName() {
  std::string name = runtime::Hostname("");
  if (name.empty()) return Error("GetComputerNameExW reported no host name");
  return name;
}

}  // namespace hv::relations
