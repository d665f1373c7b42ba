// The PowerShell runner: one child process of Windows PowerShell per command.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "src/util/powershell/powershell.h"

namespace hv::powershell {

// The switches put in front of every command.
inline constexpr const char* kNoProfile = "-NoProfile";
inline constexpr const char* kNonInteractive = "-NonInteractive";
inline constexpr std::chrono::milliseconds kCommandTimeLimit{10 * 60 * 1000};
// How long a command ended at its time limit is given to go.
inline constexpr std::chrono::milliseconds kStopGrace{5 * 1000};

class PSClient final : public PowerShell {
 public:
  explicit PSClient(std::string exe_path) : ExePath(std::move(exe_path)) {}

  // Starts ExePath with "-NoProfile", "-NonInteractive" and args (each passed as one
  // argument, no shell in between), standard input empty, both outputs captured, and waits
  // for it to end (its own end: a process it started and left holding its output is not
  // waited for, nor ended). The error is set when the child cannot be started ("start
  // <path>: <cause>"), exits with a status other than 0 ("exit status N") or is still
  // running after TimeLimit (it is then ended: "powershell did not finish within 10m0s and
  // was stopped" once it has ended, or "... and could not be stopped: <cause>" when ending
  // it fails or it is still running kStopGrace later, without waiting any longer); the
  // outputs are returned in every case. No thread is started: the wait itself has the
  // deadline. Standard-error text alone is not an error.
  CmdOutput CmdOut(const std::vector<std::string>& args) override;

  std::string ExePath;  // the full path of powershell.exe
  // A Hyper-V cmdlet that has not ended after this long is stuck (a guest that never shuts
  // down, a hung WMI provider under it); the request thread must not wait for it forever.
  std::chrono::milliseconds TimeLimit = kCommandTimeLimit;
};

// The time limit of the platform: kCommandTimeLimit on Windows; on the simulated host the
// environment variable HYPERV_SIM_POWERSHELL_LIMIT_MS (a positive number of milliseconds)
// replaces it, so that tests can try a hanging command in seconds.
std::chrono::milliseconds PlatformCommandTimeLimit();

// A runner for exe_path with the platform's time limit.
std::shared_ptr<PSClient> NewPSClient(std::string exe_path);

}  // namespace hv::powershell
