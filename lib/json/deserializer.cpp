/*
 * Reads a size-limited JSON file, parses its first value and hands that value to the caller's
 * record, turning a failure at each stage into its own exception code. Parsing goes through a SAX
 * handler that counts nesting while the DOM is built, so deep input is refused before it is fully
 * built. The lookup helpers at the end of that path treat an absent key and a null alike, as
 * success without a change.
 */
#include "lib/json/deserializer.h"

#include <cctype>
#include <string>
#include <vector>

#include "lib/exception/exception.h"
#include "lib/json/file_read.h"
#include "lib/util/format.h"
#include "lib/util/strings.h"

namespace hv::json {
namespace {

// Builds the DOM like nlohmann's own SAX parser, refusing deep nesting.
class BoundedSax final : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  // The true lets the base class throw on a parse error, so DecodeFirstValue can return the
  // parser's own message.
  explicit BoundedSax(nlohmann::json& root) : json_sax_dom_parser(root, true) {}
  // Hides the base function rather than overriding it; it is called because sax_parse is a
  // template on the handler's type. Objects and arrays share depth_, so [{}] reaches 2; level 256
  // is accepted and level 257 throws.
  bool start_object(std::size_t n) {
    if (++depth_ > kMaxDepth) throw std::length_error("exceeded max depth");
    return json_sax_dom_parser::start_object(n);
  }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > kMaxDepth) throw std::length_error("exceeded max depth");
    return json_sax_dom_parser::start_array(n);
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

 private:
  std::size_t depth_ = 0;
};

}  // namespace

Result<nlohmann::json> DecodeFirstValue(std::string_view text) {
  nlohmann::json root;
  try {
    BoundedSax sax(root);
    // strict = false: the first value is decoded and anything after it is not read.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, false)) {
      return Error("unexpected end of JSON input");
    }
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return root;
}

const nlohmann::json* FindKey(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(key)); it != object.end()) return &*it;
  // The default nlohmann object is sorted by key, so "first" means key order, not file order: for
  // "name", a member "NAME" wins over "Name".
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (util::EqualFoldAscii(it.key(), key)) return &*it;
  }
  return nullptr;
}

Error DecodeString(const nlohmann::json& object, std::string_view key, std::string& out) {
  const nlohmann::json* v = FindKey(object, key);
  if (v == nullptr || v->is_null()) return Error();
  if (!v->is_string()) return Errorf("json: cannot unmarshal %s into field %s of type string", v->type_name(), key);
  out = v->get<std::string>();
  return Error();
}

Error deserializerJSONImpl::ReadFile(Decodable* target, std::string_view path) {
  if (path.empty()) return exception::New(kJSONEmptyFilePath);
  FileContent content = ReadWholeFile(std::string(path), kMaxFileBytes);
  switch (content.failure) {
    case ReadFailure::kNone:
      break;
    case ReadFailure::kNotFound:
      return exception::New(kJSONFileNotFound, content.cause);
    case ReadFailure::kPermissionDenied:
      return exception::New(kJSONFilePermissionDenied, content.cause);
    case ReadFailure::kOther:
      return exception::New(kJSONInvalidFilePathOrUnableToRead, content.cause);
  }
  // Checked only after the file was read, so a missing file with a null target reports the missing
  // file.
  if (target == nullptr) return exception::New(kJSONNotAPointerOrNil);
  std::size_t first = 0;
  while (first < content.data.size() && std::isspace(static_cast<unsigned char>(content.data[first]))) ++first;
  // The parser would refuse these inputs as well, but under kJSONFailedToDeserialize; testing here
  // gives them their own code.
  if (first == content.data.size() || content.data[first] == '}' || content.data[first] == ']') {
    return exception::New(kJSONInvalidStream);
  }
  Result<nlohmann::json> value = DecodeFirstValue(content.data);
  if (!value.ok()) return exception::New(kJSONFailedToDeserialize, value.error());
  if (Error err = target->Decode(*value); !err.ok()) return exception::New(kJSONFailedToDeserialize, err);
  return Error();
}

}  // namespace hv::json
