// The power-action request sent by the agent and the answer the plugin returns.
#pragma once

#include <string>
#include <string_view>

#include "lib/json/writer.h"
#include "lib/util/error.h"
#include "lib/util/format.h"

namespace hv::model::virtualization {

// The request record. Only Name (the host), ActionType and GuestName drive the action;
// CreatedBy is copied into the answer; the rest appear only in log records.
struct ManageActions {
  std::string Name;           // "name"
  std::string UUID;           // "uuid"
  std::string IPAddress;      // "ipAddress"
  std::string HostType;       // "hostType"
  std::string ActionType;     // "actionType"
  std::string Timeout;        // "timeOut"
  std::string TransactionID;  // "transactionId"
  std::string InstanceID;     // "instanceId"
  std::string GuestName;      // "guestName"
  std::string MachineName;    // "machineName"
  std::string CreatedBy;      // "createdBy"
  bool operator==(const ManageActions&) const = default;
};

// Decodes one JSON object. Keys are matched without regard to (ASCII) case, a later
// duplicate replacing an earlier one; unknown keys are ignored; missing keys and null
// values leave the field empty. Any other value than a string or null for a known key,
// a top-level value other than an object, or text that is not JSON is an error. Bytes that
// are not well-formed UTF-8 are read as U+FFFD, one for each such byte.
Result<ManageActions> UnmarshalManageActions(std::string_view json_text);

// %v / %+v: "{HV01 ...}" / "{Name:HV01 UUID: ...}".
void FormatValue(FormatSink& sink, const ManageActions& value);

inline constexpr std::string_view kActionStatusSuccess = "SUCCESS";
inline constexpr std::string_view kActionStatusFail = "FAIL";

// The answer record; every key is left out when its value is empty.
struct ManageActionStatus {
  std::string ActionStatus;  // "ActionStatus": "SUCCESS" or "FAIL"
  std::string Reason;        // "Reason": the failure text
  std::string CreatedBy;     // "CreatedBy": the request's createdBy
  bool operator==(const ManageActionStatus&) const = default;
};

void WriteJSON(json::Writer& w, const ManageActionStatus& value);
void FormatValue(FormatSink& sink, const ManageActionStatus& value);

}  // namespace hv::model::virtualization
