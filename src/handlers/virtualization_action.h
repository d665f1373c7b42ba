// The virtual-machine power-action handler: decodes the Base64 JSON request, checks the
// machine's state with get-vm, runs the Hyper-V cmdlet through PowerShell, waits, checks
// again, signals the inventory broadcaster and answers SUCCESS or FAIL.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/context/clock.h"
#include "lib/context/signal_queue.h"
#include "model/virtualization/manage_actions.h"
#include "src/handlers/handler.h"

namespace hv::handlers {

// The fixed waits after an action command: before the first inventory signal, then before
// the second status query.
inline constexpr std::chrono::seconds kPowerActionSettleWait{20};
inline constexpr std::chrono::seconds kPowerActionStatusWait{15};

// The failure text that makes stop and restart actions retry once in their forced form.
inline constexpr std::string_view kNonInteractiveRefusal = "Windows PowerShell is in NonInteractive mode";

// One row of the action table.
struct PowerAction {
  std::string_view cmdlet;            // "start-vm"
  std::string_view switches;          // "-passthru"
  std::string_view expected_state;    // " running " (blank on both sides)
  std::string_view result_state;      // "poweredOn"
  bool check_before = true;           // query the state before the command
  std::string_view refusal_switches;  // the forced form's switches; empty: no retry
};

// The action for an ActionType (compared exactly), or nothing.
std::optional<PowerAction> LookupPowerAction(std::string_view action_type);

// A PowerShell verbatim string: the text in single quotes, each quote character inside
// doubled. PowerShell treats the typographic single quotes U+2018, U+2019, U+201A and
// U+201B as quotes too, so those are doubled as well; nothing inside such a string is
// expanded ($, back-tick, double quotes, line breaks stay literal).
std::string PowerShellLiteral(std::string_view text);

// The wildcard-escaped form of a name: the Hyper-V cmdlets match -Name as a wildcard
// pattern, so '*', '?', '[', ']' and the back-tick are preceded by a back-tick to match
// only the one machine of that exact name.
std::string EscapeWildcard(std::string_view name);

// "get-vm -computername '<host>' -name '<guest>'"
std::string StatusQueryCommand(std::string_view host, std::string_view guest);
// "<cmdlet> -computername '<host>' -name '<guest>' <switches>"
std::string ActionCommand(std::string_view cmdlet, std::string_view host, std::string_view guest,
                          std::string_view switches);

class virtualizationActionHandler final : public PipeHandler {
 public:
  virtualizationActionHandler(std::shared_ptr<powershell::PowerShell> ps_client, std::shared_ptr<logger::Log> log,
                              std::string broker_path, std::shared_ptr<context::SignalQueue> on_demand_inventory,
                              context::Clock& clock = context::SystemClock())
      : psClient_(std::move(ps_client)),
        log_(std::move(log)),
        brokerPath_(std::move(broker_path)),
        onDemandInventoryBroadcast_(std::move(on_demand_inventory)),
        clock_(clock) {}

  // 200 with the ManageActionStatus (not persisted, this handler's broker path), or an
  // error when the body cannot be read or decoded.
  Result<protocol::Response> Handle(const protocol::Request& request) override;

 private:
  Result<model::virtualization::ManageActions> unmarshalManageActionRequest(const protocol::Request& request);
  Error handlePowerAction(const model::virtualization::ManageActions& action, std::string_view txn);
  Error performActionOnVM(const model::virtualization::ManageActions& action, std::string_view txn,
                          const std::string& command, const std::string& status_query,
                          std::string_view expected_state, std::string_view result_state, bool check_before);
  powershell::CmdOutput Run(const std::string& command);
  void SignalInventory();

  std::shared_ptr<powershell::PowerShell> psClient_;
  std::shared_ptr<logger::Log> log_;
  std::string brokerPath_;
  std::shared_ptr<context::SignalQueue> onDemandInventoryBroadcast_;
  context::Clock& clock_;
};

std::shared_ptr<PipeHandler> NewVirtualizationActionHandler(std::shared_ptr<powershell::PowerShell> ps_client,
                                                            std::shared_ptr<logger::Log> log,
                                                            std::string broker_path,
                                                            std::shared_ptr<context::SignalQueue> on_demand_inventory,
                                                            context::Clock& clock = context::SystemClock());

}  // namespace hv::handlers
