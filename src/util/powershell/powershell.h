// Runs Windows PowerShell commands as child processes.
#pragma once

#include <string>
#include <vector>

#include "lib/util/error.h"

namespace hv::powershell {

struct CmdOutput {
  std::string stdout_text;
  std::string stderr_text;
  Error error;  // failure to start, or a non-zero exit status
};

class PowerShell {
 public:
  virtual ~PowerShell() = default;
  // Runs PowerShell with "-NoProfile", "-NonInteractive" and the given arguments; both output
  // streams are captured separately. Standard-error text alone is not an error.
  virtual CmdOutput CmdOut(const std::vector<std::string>& args) = 0;
};

}  // namespace hv::powershell
