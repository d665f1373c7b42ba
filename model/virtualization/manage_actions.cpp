#include "model/virtualization/manage_actions.h"

#include "lib/util/strings.h"

#include <array>
#include <nlohmann/json.hpp>

namespace hv::model::virtualization {
namespace {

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
    Error err;
    bool matched = false;
    json::ForEachField<ManageActions>([&](const auto& field) {
      if (matched || !util::EqualFoldAscii(key, field.key)) return;
      matched = true;
      if (value.is_string()) {
        field.Of(out) = value.template get<std::string>();
      } else if (!value.is_null()) {
        err = Error("json: cannot unmarshal " + std::string(KindName(value)) + " into field ManageActions." +
                    std::string(field.key) + " of type string");
      }
    });
    if (err) return err;
  }
  return out;
}

}  // namespace hv::model::virtualization
