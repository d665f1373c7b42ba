/*
 * Reads the parent's name from the first line of its procfs comm file.
 */
#include "src/cmd/parent_process.h"

#include <unistd.h>

#include <fstream>

namespace hv::cmd {

std::string ParentProcessName() {
  std::ifstream comm("/proc/" + std::to_string(getppid()) + "/comm");
  std::string name;
  if (!comm || !std::getline(comm, name)) return {};
  return name;
}

}  // namespace hv::cmd
