#include "model/virtualization/manage_actions.h"

#include "lib/util/strings.h"

#include <array>
#include <nlohmann/json.hpp>

namespace hv::model::virtualization {
namespace {

struct FieldSlot {
  std::string_view key;
  std::string ManageActions::*member;
};

constexpr std::array<FieldSlot, 11> kFields{{
    {"name", &ManageActions::Name},
    {"uuid", &ManageActions::UUID},
    {"ipAddress", &ManageActions::IPAddress},
    {"hostType", &ManageActions::HostType},
    {"actionType", &ManageActions::ActionType},
    {"timeOut", &ManageActions::Timeout},
    {"transactionId", &ManageActions::TransactionID},
    {"instanceId", &ManageActions::InstanceID},
    {"guestName", &ManageActions::GuestName},
    {"machineName", &ManageActions::MachineName},
    {"createdBy", &ManageActions::CreatedBy},
}};


// The JSON kind as an error text names it.
std::string_view KindName(const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case nlohmann::ordered_json::value_t::object: return "object";
    case nlohmann::ordered_json::value_t::array: return "array";
    case nlohmann::ordered_json::value_t::string: return "string";
    case nlohmann::ordered_json::value_t::boolean: return "bool";
    case nlohmann::ordered_json::value_t::null: return "null";
    default: return "number";
  }
}

// The parser's message without its "[json.exception.parse_error.NNN] " prefix.
std::string ParseErrorText(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace

Result<ManageActions> UnmarshalManageActions(std::string_view json_text) {
  std::size_t first = json_text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return Error("unexpected end of JSON input");

  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(json_text.begin(), json_text.end());
  } catch (const nlohmann::json::exception& e) {
    return Error(ParseErrorText(e));
  }
  if (!doc.is_object()) {
    return Error("json: cannot unmarshal " + std::string(KindName(doc)) + " into a value of type ManageActions");
  }

  ManageActions out;
  for (const auto& [key, value] : doc.items()) {
    for (const FieldSlot& f : kFields) {
      if (!util::EqualFoldAscii(key, f.key)) continue;
      if (value.is_string()) {
        out.*f.member = value.get<std::string>();
      } else if (!value.is_null()) {
        return Error("json: cannot unmarshal " + std::string(KindName(value)) + " into field ManageActions." +
                     std::string(f.key) + " of type string");
      }
      break;
    }
  }
  return out;
}

void FormatValue(FormatSink& sink, const ManageActions& v) {
  sink.BeginStruct();
  sink.Field("Name", v.Name);
  sink.Field("UUID", v.UUID);
  sink.Field("IPAddress", v.IPAddress);
  sink.Field("HostType", v.HostType);
  sink.Field("ActionType", v.ActionType);
  sink.Field("Timeout", v.Timeout);
  sink.Field("TransactionID", v.TransactionID);
  sink.Field("InstanceID", v.InstanceID);
  sink.Field("GuestName", v.GuestName);
  sink.Field("MachineName", v.MachineName);
  sink.Field("CreatedBy", v.CreatedBy);
  sink.EndStruct();
}

void WriteJSON(json::Writer& w, const ManageActionStatus& v) {
  w.BeginObject();
  w.StringFieldOmitEmpty("ActionStatus", v.ActionStatus);
  w.StringFieldOmitEmpty("Reason", v.Reason);
  w.StringFieldOmitEmpty("CreatedBy", v.CreatedBy);
  w.EndObject();
}

void FormatValue(FormatSink& sink, const ManageActionStatus& v) {
  sink.BeginStruct();
  sink.Field("ActionStatus", v.ActionStatus);
  sink.Field("Reason", v.Reason);
  sink.Field("CreatedBy", v.CreatedBy);
  sink.EndStruct();
}

}  // namespace hv::model::virtualization
