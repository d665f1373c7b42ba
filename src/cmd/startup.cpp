/*
 * Turns the process arguments into a StartupState. Argument 1 locates the configuration; the
 * others are laid over the loaded values.
 */
#include "src/cmd/startup.h"

#include "lib/util/exec_path.h"
#include "lib/util/fatal.h"
#include "lib/util/transaction_id.h"

namespace hv::cmd {

ArgTable prepareArgs(const std::vector<std::string>& os_args) {
  ArgTable args;
  for (int i = 1; i <= 5; ++i) {
    // Every position gets an entry: with three elements in os_args, 1 and 2 hold text and 3 to 5
    // are empty.
    args[i] = static_cast<std::size_t>(i) < os_args.size() ? os_args[static_cast<std::size_t>(i)] : std::string();
  }
  return args;
}

void bindOSArgs(config::Config& cfg, const ArgTable& args) {
  auto at = [&](int i) {
    auto it = args.find(i);
    return it == args.end() ? std::string() : it->second;
  };
  cfg.LogFile = at(2);
  cfg.InputPipe = at(3);
  cfg.OutputPipe = at(4);
  cfg.LogPipe = at(5);
}

Result<std::string> GetPowerShell() { return util::LookPath("powershell.exe"); }

StartupState StartUp(const std::vector<std::string>& os_args) {
  StartupState state;
  state.transaction_id = util::GetTransactionID();
  state.args = prepareArgs(os_args);
  if (Error err = state.config.LoadConfig(state.args[1]); !err.ok()) FatalLine(err.Text());
  config::SetStoredConfigPath(state.args[1]);
  // Must follow LoadConfig so that the arguments win; an absent one blanks its field.
  bindOSArgs(state.config, state.args);
  std::tie(state.ctx, state.cancel) = cancelHandler();
  // A separate pair, so cancelling a reload leaves the root context running.
  auto [reload_ctx, reload_cancel] = cancelHandler();
  state.reload_slots = std::make_shared<context::ReloadSlots>(reload_ctx, reload_cancel);
  return state;
}

}  // namespace hv::cmd
