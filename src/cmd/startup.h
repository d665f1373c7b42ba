// Start-up of `serve`: transaction ID, argument table, configuration, stored path, argument
// binding, and the root and reload contexts. The rest of `serve` (logger,
// services, broadcasters, request server) continues from the StartupState.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/context/context.h"
#include "lib/context/reload_slots.h"
#include "lib/util/error.h"
#include "src/config/config.h"

namespace hv::cmd {

// Positions 1..5 -> argument text ("" when absent); later arguments are ignored.
using ArgTable = std::map<int, std::string>;

// Builds the argument table from the whole process argument list (element 0 = program).
ArgTable prepareArgs(const std::vector<std::string>& os_args);
// Writes arguments 2..5 into LogFile, InputPipe, OutputPipe and LogPipe, unconditionally.
void bindOSArgs(config::Config& cfg, const ArgTable& args);

// A new context from the background context and its cancel function; a watcher thread
// cancels it on the first interrupt and then unregisters, so a second interrupt takes the
// system's default action. Watchers end (and are joined) when the process exits.
std::pair<context::Context, context::CancelFunc> cancelHandler();

// The full path of "powershell.exe" through the executable search path, or the error.
Result<std::string> GetPowerShell();

struct StartupState {
  std::string transaction_id;
  ArgTable args;
  config::Config config;                             // arguments 2..5 bound
  context::Context ctx;                              // root context
  context::CancelFunc cancel;                        // its cancel function
  std::shared_ptr<context::ReloadSlots> reload_slots;  // the reload context and its cancel
};

// The start-up of serve, up to the contexts. A configuration that cannot be loaded ends the process through the
// fatal path (status 1) with the error text.
StartupState StartUp(const std::vector<std::string>& os_args);

// The rest of serve (logger, PowerShell path, services, broadcasters, request server), run
// with the state StartUp produced.
void RunServices(StartupState state);

}  // namespace hv::cmd
