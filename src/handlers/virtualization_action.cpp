/*
 * Turns a named power action into PowerShell commands and judges the outcome by the machine's own
 * reported state, not by the command's exit alone. Handle decodes the request, handlePowerAction
 * picks a table row and builds the command texts, and performActionOnVM runs them in order:
 * optional check, action, waits, final check. Errors travel back as texts, and these texts decide
 * both the forced retry and the reason shown to the caller. Names from the request must pass
 * through EscapeWildcard and PowerShellLiteral before they reach a command.
 */
#include "src/handlers/virtualization_action.h"

#include "lib/util/strings.h"

#include <array>

#include "lib/util/base64.h"
#include "lib/util/format.h"
#include "lib/util/strings.h"
#include "src/handlers/responses.h"

namespace hv::handlers {

using model::virtualization::ManageActions;
using model::virtualization::ManageActionStatus;

namespace {

// Codes of the error records: this one marks an action that failed, the next a request that could
// not be read or decoded.
constexpr std::string_view kPowerActionFail = "PowerActionFail";
constexpr std::string_view kRequestReceiveError = "RequestReceiveError";

// Ties the text a request sends as ActionType to its action. All views point at string literals,
// so copies of a row stay valid for the life of the process.
struct ActionRow {
  std::string_view action_type;
  PowerAction action;
};

// SHUTDOWN-VM, PAUSE-VM and FORCERESTART-VM carry the same actions as STOP-VM, SUSPEND-VM and
// RESTART-VM. Expected states are lower case because they are searched in lowered output, and
// their blanks keep " off " from matching inside a name such as "office-vm". The restart rows skip
// the first check: a running machine already shows " running " and would be refused.
constexpr std::array<ActionRow, 8> kActions{{
    {"START-VM", {"start-vm", "-passthru", " running ", "poweredOn", true, ""}},
    {"RESUME-VM", {"resume-vm", "-passthru", " running ", "poweredOn", true, ""}},
    {"STOP-VM", {"stop-vm", "-passthru", " off ", "poweredOff", true, "-force -passthru"}},
    {"SHUTDOWN-VM", {"stop-vm", "-passthru", " off ", "poweredOff", true, "-force -passthru"}},
    {"SUSPEND-VM", {"suspend-vm", "-passthru", " paused ", "suspended", true, ""}},
    {"PAUSE-VM", {"suspend-vm", "-passthru", " paused ", "suspended", true, ""}},
    {"RESTART-VM", {"restart-vm", "-passthru", " running ", "restart", false, "-force -passthru"}},
    {"FORCERESTART-VM", {"restart-vm", "-passthru", " running ", "restart", false, "-force -passthru"}},
}};

// The UTF-8 forms of the quote characters PowerShell accepts in a verbatim string.
constexpr std::array<std::string_view, 4> kTypographicQuotes{
    "\xE2\x80\x98",  // U+2018 left single quotation mark
    "\xE2\x80\x99",  // U+2019 right single quotation mark
    "\xE2\x80\x9A",  // U+201A single low-9 quotation mark
    "\xE2\x80\x9B",  // U+201B single high-reversed-9 quotation mark
};

// Drops only complete CR LF pairs and puts nothing in their place; a lone CR or LF stays.
// "a\r\nb\nc" becomes "ab\nc". Used on the failure messages, which serve both as log record and as
// returned error.
std::string RemoveCRLF(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// A run fails on a run error or on any standard-error text.
bool Failed(const powershell::CmdOutput& out) { return !out.error.ok() || !out.stderr_text.empty(); }

}  // namespace

// Scans the rows from the top and returns a copy of the first match. An unknown or differently
// cased text, such as "start-vm", gives nothing.
std::optional<PowerAction> LookupPowerAction(std::string_view action_type) {
  for (const ActionRow& row : kActions) {
    if (row.action_type == action_type) return row.action;
  }
  return std::nullopt;
}

// Walks the bytes once and copies whatever is not a quote unchanged, so other UTF-8 text survives.
// The name it's becomes 'it''s', and an empty text becomes ''.
std::string PowerShellLiteral(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('\'');
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\'') {
      out.append("''");
      ++i;
      continue;
    }
    bool quote = false;
    for (std::string_view q : kTypographicQuotes) {
      // The typographic quotes are three bytes long and must be matched and skipped as a whole.
      // Near the end of the text substr yields a shorter piece, which matches none of them, so
      // nothing is read past the end.
      if (text.substr(i, q.size()) == q) {
        out.append(q).append(q);
        i += q.size();
        quote = true;
        break;
      }
    }
    if (!quote) out.push_back(text[i++]);
  }
  out.push_back('\'');
  return out;
}

// Example: web[1] becomes web`[1`]. The back-tick is itself in the escaped set, so one already in
// the name keeps its literal meaning.
std::string EscapeWildcard(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '`') out.push_back('`');
    out.push_back(c);
  }
  return out;
}

// The order matters for the guest: wildcards are escaped first, then the result is quoted. Inside
// the verbatim string the added back-ticks stay literal and so reach the cmdlet's pattern
// matching. The host is not treated as a pattern and is only quoted.
std::string StatusQueryCommand(std::string_view host, std::string_view guest) {
  return "get-vm -computername " + PowerShellLiteral(host) + " -name " + PowerShellLiteral(EscapeWildcard(guest));
}

// The cmdlet and the switches go in unquoted, so they must come from the action table and never
// from request text. With empty switches the command ends after the guest name, without a trailing
// blank.
std::string ActionCommand(std::string_view cmdlet, std::string_view host, std::string_view guest,
                          std::string_view switches) {
  std::string command(cmdlet);
  command.append(" -computername ").append(PowerShellLiteral(host));
  command.append(" -name ").append(PowerShellLiteral(EscapeWildcard(guest)));
  if (!switches.empty()) command.append(" ").append(switches);
  return command;
}

// Keeps two kinds of failure apart: a request that cannot be understood is returned as an error,
// while an action that fails still yields a normal response whose status holds FAIL and the
// reason.
Result<protocol::Response> virtualizationActionHandler::Handle(const protocol::Request& request) {
  const std::string txn = request.Headers.GetKeyValue(protocol::kHeaderRequestID);

  Result<ManageActions> action = unmarshalManageActionRequest(request);
  if (!action.ok()) {
    log_->Error(txn, kRequestReceiveError, "HandlePowerAction Error : %v", action.error());
    return action.error();
  }

  ManageActionStatus status;
  status.CreatedBy = action->CreatedBy;
  if (Error err = handlePowerAction(*action, txn); !err.ok()) {
    status.ActionStatus = std::string(model::virtualization::kActionStatusFail);
    status.Reason = err.Text();
    log_->Error(txn, kPowerActionFail, "HandlePowerAction request for vm %v fail and error %v",
                util::EscapeEchoed(action->GuestName), err);
  } else {
    status.ActionStatus = std::string(model::virtualization::kActionStatusSuccess);
    log_->Info(txn, "HandlePowerAction request for vm %v successful", util::EscapeEchoed(action->GuestName));
  }
  return okPowerAction(request, brokerPath_, status);
}

// Reads, decodes and parses in that order and stops at the first failure. Each stage has its own
// error wording, so the log shows how far the request got.
Result<ManageActions> virtualizationActionHandler::unmarshalManageActionRequest(const protocol::Request& request) {
  Result<std::string> body = protocol::ReadAll(request.Body.get());
  if (!body.ok()) return Errorf("HandlePowerAction failed: Body read Error %v", body.error());

  Result<std::string> decoded = base64::Decode(*body);
  if (!decoded.ok()) {
    // The body is echoed into the error-code header and log records: only its beginning.
    return Errorf("HandlePowerAction failed:Message Decoding Error %v the data is %v", decoded.error(),
                  util::CutEchoed(*body));
  }

  Result<ManageActions> action = model::virtualization::UnmarshalManageActions(*decoded);
  if (!action.ok()) return Errorf("HandlePowerAction failed: Unmarshal Error %v", action.error());
  return action;
}

// Rejects missing names and unknown actions before any command runs. The status query is built
// once and serves both state checks, and also the retry.
Error virtualizationActionHandler::handlePowerAction(const ManageActions& action, std::string_view txn) {
  if (action.Name.empty() || action.GuestName.empty()) return Error("Host name or guest name is missing");

  const std::string status_query = StatusQueryCommand(action.Name, action.GuestName);
  const std::optional<PowerAction> row = LookupPowerAction(action.ActionType);
  if (!row) return Error("Unsupported Managed Action");

  const std::string command = ActionCommand(row->cmdlet, action.Name, action.GuestName, row->switches);
  Error err = performActionOnVM(action, txn, command, status_query, row->expected_state, row->result_state,
                                row->check_before);
  // The refusal is recognised by searching the error text, which includes the command's
  // standard-error output; rewording that message in performActionOnVM must keep this output. For
  // STOP-VM the second command then carries "-force -passthru" instead of "-passthru". The retry
  // repeats the whole sequence, first check included, and its result is final.
  if (!err.ok() && !row->refusal_switches.empty() && err.Text().find(kNonInteractiveRefusal) != std::string::npos) {
    const std::string forced = ActionCommand(row->cmdlet, action.Name, action.GuestName, row->refusal_switches);
    return performActionOnVM(action, txn, forced, status_query, row->expected_state, row->result_state,
                             row->check_before);
  }
  return err;
}

// Returns an empty Error only when the state after the command contains expected_state. The call
// blocks its thread: a command that runs without error is followed by 20 + 15 = 35 seconds of
// waiting before the final query.
Error virtualizationActionHandler::performActionOnVM(const ManageActions& action, std::string_view txn,
                                                     const std::string& command, const std::string& status_query,
                                                     std::string_view expected_state, std::string_view result_state,
                                                     bool check_before) {
  // The request's texts (the record, the names inside the commands) are echoed with their
  // control characters escaped: a line break in a name cannot start a log record.
  const std::string details = util::EscapeEchoed(Sprintf("%+v", action));
  // The escaped forms are for messages only. Run must get the unescaped command and status_query,
  // or the cmdlet would look for a different name.
  const std::string shown_command = util::EscapeEchoed(command);
  const std::string shown_status_query = util::EscapeEchoed(status_query);
  const std::string guest = util::EscapeEchoed(action.GuestName);
  log_->Info(txn, "Received '%s' power action and the virtual machine details are '%+v'", action.ActionType, details);

  if (check_before) {
    log_->Info(txn, "Checking current action status for the VM '%s'", guest);
    const powershell::CmdOutput status = Run(status_query);
    // Without a readable state the action is not attempted at all.
    if (Failed(status)) {
      const std::string message = RemoveCRLF(
          Sprintf("Unable to check VM status for the action '%s', the status command is '%s', machine details are "
                  "'%+v', status output is '%s', status error is '%s',the error is '%s'",
                  action.ActionType, shown_status_query, details, status.stdout_text, status.stderr_text,
                  status.error));
      log_->Error(txn, kPowerActionFail, "%s", message);
      return Error(message);
    }
    const std::string lowered = util::ToLowerAscii(status.stdout_text);
    log_->Info(txn, "Current Status of VM '%s' is '%s', requested status is '%s'", guest, lowered,
               expected_state);
    // Being in the target state already counts as a failure, and the command is not sent. START-VM
    // on a running machine answers that the current state is poweredOn, the wording of
    // result_state.
    if (lowered.find(expected_state) != std::string::npos) {
      log_->Info(txn,
                 "Virtual machine is already in the requested state '%v', machine details are '%+v', status output "
                 "is '%s'",
                 action.ActionType, details, status.stdout_text);
      return Errorf("Power Action Request not supported, current state of vm is %v", result_state);
    }
  }

  const powershell::CmdOutput result = Run(command);
  // A failed command ends here, with no waits and no inventory signal.
  if (Failed(result)) {
    const std::string message = RemoveCRLF(
        Sprintf("Unable to perform action '%s', the powershell command is '%s', machine details are '%+v', "
                "powershell output is '%s', powershell command error is '%s', the error is '%s'",
                action.ActionType, shown_command, details, result.stdout_text, result.stderr_text, result.error));
    log_->Error(txn, kPowerActionFail, "%s", message);
    return Error(message);
  }

  // The first signal goes out before the outcome is known, so the inventory is prompted even if
  // the final check then fails.
  clock_.SleepFor(kPowerActionSettleWait);
  SignalInventory();
  clock_.SleepFor(kPowerActionStatusWait);

  const powershell::CmdOutput after = Run(status_query);
  if (Failed(after)) {
    const std::string message = RemoveCRLF(
        Sprintf("Unable to perform action '%s', the status command is '%s', machine details are '%+v', powershell "
                "output is '%s', powershell command error is '%s', status output is '%s', status error is '%s', the "
                "error is '%s'",
                action.ActionType, shown_status_query, details, result.stdout_text, result.stderr_text, after.stdout_text,
                after.stderr_text, after.error));
    log_->Error(txn, kPowerActionFail, "%s", message);
    return Error(message);
  }

  // Confirmed by state: after STOP-VM the lowered output must contain " off ". A second signal
  // follows, since the first one was sent 15 seconds before this check.
  if (util::ToLowerAscii(after.stdout_text).find(expected_state) != std::string::npos) {
    log_->Info(txn, "Successfully perform action '%s', the details are '%+v', powershell output is %s, status output is %s",
               action.ActionType, details, result.stdout_text, after.stdout_text);
    SignalInventory();
    return Error();
  }

  // Both commands ran without error, yet the state was not reached in time, for instance because a
  // machine is still stopping. This is reported as a failure although the action may complete
  // later; nothing is rolled back.
  const std::string message = RemoveCRLF(
      Sprintf("Unable to perform action '%s', the powershell command is '%s', machine details are '%+v', powershell "
              "output is '%s', powershell error is '%s', status output is '%s', status error is '%s'",
              action.ActionType, shown_command, details, result.stdout_text, result.stderr_text, after.stdout_text,
              after.stderr_text));
  log_->Error(txn, kPowerActionFail, "%s", message);
  return Error(message);
}

// A missing runner is turned into an ordinary failed output, so callers need only test with Failed
// and never check the pointer themselves.
powershell::CmdOutput virtualizationActionHandler::Run(const std::string& command) {
  if (!psClient_) {
    powershell::CmdOutput out;
    out.error = Error("PowerShell runner is not available");
    return out;
  }
  return psClient_->CmdOut({command});
}

// A null queue simply turns signalling off.
void virtualizationActionHandler::SignalInventory() {
  // Delivered only to a broadcaster waiting right now; otherwise dropped, never waited for.
  if (onDemandInventoryBroadcast_) onDemandInventoryBroadcast_->Offer(true);
}

// The clock is kept by reference and must outlive the handler; the other arguments are moved into
// it.
std::shared_ptr<PipeHandler> NewVirtualizationActionHandler(std::shared_ptr<powershell::PowerShell> ps_client,
                                                            std::shared_ptr<logger::Log> log,
                                                            std::string broker_path,
                                                            std::shared_ptr<context::SignalQueue> on_demand_inventory,
                                                            context::Clock& clock) {
  return std::make_shared<virtualizationActionHandler>(std::move(ps_client), std::move(log), std::move(broker_path),
                                                       std::move(on_demand_inventory), clock);
}

}  // namespace hv::handlers
