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

// The length of the well-formed UTF-8 sequence at p[0..n), or 0 when none starts there
// (overlong forms, surrogates and code points above U+10FFFF are not well-formed).
std::size_t SequenceLength(const unsigned char* p, std::size_t n) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (n < len || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return len;
}

// Every byte that does not begin a well-formed UTF-8 sequence becomes U+FFFD, as a decoder
// that reads strings leniently does; well-formed text is returned unchanged.
std::string ReplaceIllFormedUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t len = SequenceLength(p + i, text.size() - i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace

Result<ManageActions> UnmarshalManageActions(std::string_view raw_text) {
  // Ill-formed UTF-8 inside a string is read as U+FFFD, not refused.
  const std::string text = ReplaceIllFormedUTF8(raw_text);
  const std::string_view json_text = text;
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
  for (const auto& item : doc.items()) {
    const std::string& key = item.key();
    const auto& value = item.value();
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
    HV_RETURN_IF_ERROR(err);
  }
  return out;
}

}  // namespace hv::model::virtualization
