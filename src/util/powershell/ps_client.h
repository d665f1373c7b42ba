// The PowerShell runner: one child process of Windows PowerShell per command.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "src/util/powershell/powershell.h"

namespace hv::powershell {

// The switches put in front of every command.
inline constexpr const char* kNoProfile = "-NoProfile";
inline constexpr const char* kNonInteractive = "-NonInteractive";

class PSClient final : public PowerShell {
 public:
  explicit PSClient(std::string exe_path) : ExePath(std::move(exe_path)) {}

  // Starts ExePath with "-NoProfile", "-NonInteractive" and args (each passed as one
  // argument, no shell in between), standard input empty, both outputs captured, and waits
  // for it without a time limit. The error is set when the child cannot be started
  // ("start <path>: <cause>") or exits with a status other than 0 ("exit status N"); the
  // outputs are returned in either case. Standard-error text alone is not an error.
  CmdOutput CmdOut(const std::vector<std::string>& args) override;

  std::string ExePath;  // the full path of powershell.exe
};

std::shared_ptr<PSClient> NewPSClient(std::string exe_path);

}  // namespace hv::powershell
