// The power-action request sent by the agent and the answer the plugin returns.
#pragma once

#include <string>
#include <string_view>

#include <tuple>

#include "lib/json/record.h"
#include "lib/util/error.h"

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

// The JSON keys (matched without regard to case when decoding) and the %v / %+v text:
// "{HV01 ...}" / "{Name:HV01 UUID: ...}".
constexpr auto DescribeRecord(json::RecordTag<ManageActions>) {
  using json::Field;
  return std::tuple{
      Field<&ManageActions::Name>{"Name", "name"},
      Field<&ManageActions::UUID>{"UUID", "uuid"},
      Field<&ManageActions::IPAddress>{"IPAddress", "ipAddress"},
      Field<&ManageActions::HostType>{"HostType", "hostType"},
      Field<&ManageActions::ActionType>{"ActionType", "actionType"},
      Field<&ManageActions::Timeout>{"Timeout", "timeOut"},
      Field<&ManageActions::TransactionID>{"TransactionID", "transactionId"},
      Field<&ManageActions::InstanceID>{"InstanceID", "instanceId"},
      Field<&ManageActions::GuestName>{"GuestName", "guestName"},
      Field<&ManageActions::MachineName>{"MachineName", "machineName"},
      Field<&ManageActions::CreatedBy>{"CreatedBy", "createdBy"},
  };
}

inline constexpr std::string_view kActionStatusSuccess = "SUCCESS";
inline constexpr std::string_view kActionStatusFail = "FAIL";

// The answer record; every key is left out when its value is empty.
struct ManageActionStatus {
  std::string ActionStatus;  // "ActionStatus": "SUCCESS" or "FAIL"
  std::string Reason;        // "Reason": the failure text
  std::string CreatedBy;     // "CreatedBy": the request's createdBy
  bool operator==(const ManageActionStatus&) const = default;
};

constexpr auto DescribeRecord(json::RecordTag<ManageActionStatus>) {
  using json::Field;
  using json::kOmitEmpty;
  return std::tuple{
      Field<&ManageActionStatus::ActionStatus>{"ActionStatus", "ActionStatus", kOmitEmpty},
      Field<&ManageActionStatus::Reason>{"Reason", "Reason", kOmitEmpty},
      Field<&ManageActionStatus::CreatedBy>{"CreatedBy", "CreatedBy", kOmitEmpty},
  };
}

}  // namespace hv::model::virtualization
